// Hands queued channel messages to their Channel callbacks in order. A batch holds runs of
// messages of one channel: [channelId, 0, values] (the values themselves) or
// [channelId, 1, dataIds] (bytes, fetched from the channel data queue). Batches run one after
// another, so a fetch never lets a later message overtake an earlier one.
;(function () {
  const chainName = __QB_DELIVERY_CHAIN_NAME__
  const fetchCommand = __QB_FETCH_CHANNEL_DATA_COMMAND__
  if (window[chainName]) return
  let chain = Promise.resolve()
  // A plain function, not part of the async one below, so that the engine optimises its loop.
  function deliverValues(name, values) {
    // Looked up for every message: a handler may remove its own channel on the way.
    for (let i = 0; i < values.length; ++i) {
      const callback = window[name]
      if (callback) callback(values[i])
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
        console.error(e)
      }
    }
  }
  async function deliver(batch) {
    for (const [channelId, kind, values] of batch) {
      const name = `_${channelId}`
      if (kind === 0) deliverValues(name, values)
      else await deliverBytes(name, values)
    }
  }
  Object.defineProperty(window, chainName, {
    value: (batch) => {
      chain = chain.then(() => deliver(batch))
      return chain
    }
  })
})()
