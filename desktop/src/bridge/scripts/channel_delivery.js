// Hands queued channel messages to their Channel callbacks in order. A batch holds runs of
// messages of one channel: [channelId, 0, values] (the values themselves) or
// [channelId, 1, dataIds] (bytes, fetched from the channel data queue). Values are handed over
// within the delivery script itself; once a run of bytes has to be fetched, the rest of the
// batch, and every later batch, waits for it, so no message overtakes an earlier one.
;(function () {
  const chainName = __QB_DELIVERY_CHAIN_NAME__
  const fetchCommand = __QB_FETCH_CHANNEL_DATA_COMMAND__
  if (window[chainName]) return

  // A handler that throws is reported like any uncaught error and does not stop the others.
  function report(error) {
    if (typeof window.reportError === 'function') window.reportError(error)
    else console.error(error)
  }

  function deliverValues(name, values) {
    // Looked up for every message: a handler may remove its own channel on the way.
    for (let i = 0; i < values.length; ++i) {
      const callback = window[name]
      if (!callback) continue
      try {
        callback(values[i])
      } catch (e) {
        report(e)
      }
    }
  }

  async function deliverBytes(name, dataIds) {
    for (const dataId of dataIds) {
      try {
        const data = await window.__BRIDGE_INVOKE__(fetchCommand, null, {
          headers: { 'Bridge-Channel-Id': String(dataId) }
        })
        const callback = window[name]
        if (callback) callback(data)
      } catch (e) {
        report(e)
      }
    }
  }

  // Delivers runs from `index` on; returns a promise when it had to wait for a fetch.
  function deliverFrom(batch, index) {
    for (let i = index; i < batch.length; ++i) {
      const [channelId, kind, values] = batch[i]
      const name = `_${channelId}`
      if (kind === 0) {
        deliverValues(name, values)
      } else {
        return deliverBytes(name, values).then(() => deliverFrom(batch, i + 1))
      }
    }
    return null
  }

  // The batches still waiting for a fetch, or null when every batch so far is delivered.
  let waiting = null
  function wait(promise) {
    const settled = () => {
      if (waiting === current) waiting = null
    }
    const current = promise.then(settled, (e) => {
      report(e)
      settled()
    })
    waiting = current
  }

  Object.defineProperty(window, chainName, {
    value: (batch) => {
      if (waiting) {
        wait(waiting.then(() => deliverFrom(batch, 0)))
      } else {
        const rest = deliverFrom(batch, 0)
        if (rest) wait(rest)
      }
    }
  })
})()
