// Hands queued channel messages to their Channel callbacks in order. A batch holds entries
// [channelId, 0, value] (the value itself) or [channelId, 1, dataId] (bytes, fetched from the
// channel data queue). Batches run one after another, so a fetch never lets a later message
// overtake an earlier one.
;(function () {
  const chainName = __QB_DELIVERY_CHAIN_NAME__
  const fetchCommand = __QB_FETCH_CHANNEL_DATA_COMMAND__
  if (window[chainName]) return
  let chain = Promise.resolve()
  async function deliver(batch) {
    for (const [channelId, kind, value] of batch) {
      const callback = window[`_${channelId}`]
      if (kind === 0) {
        if (callback) callback(value)
        continue
      }
      try {
        const data = await window.__BRIDGE_INVOKE__(fetchCommand, null, {
          headers: { 'Bridge-Channel-Id': String(value) }
        })
        const current = window[`_${channelId}`]
        if (current) current(data)
      } catch (e) {
        console.error(e)
      }
    }
  }
  Object.defineProperty(window, chainName, {
    value: (batch) => {
      chain = chain.then(() => deliver(batch))
      return chain
    }
  })
})()
