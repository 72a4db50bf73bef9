;(function () {
  const registryName = __QB_LISTENERS_OBJECT_NAME__
  Object.defineProperty(window, __QB_EVENT_DISPATCHER_NAME__, {
    value: (envelope) => {
      const registry = window[registryName]
      const listeners = (registry && registry[envelope.event]) || []
      for (let i = listeners.length - 1; i >= 0; i--) {
        const listener = listeners[i]
        if (
          listener.windowLabel === null ||
          envelope.windowLabel === null ||
          listener.windowLabel === envelope.windowLabel
        ) {
          envelope.id = listener.id
          listener.handler(envelope)
        }
      }
    }
  })
})()
