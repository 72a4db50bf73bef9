;(function () {
  const pattern = window.__BRIDGE_PATTERN__.pattern
  Object.defineProperty(window, '__BRIDGE_IPC__', {
    value: Object.freeze((message) => {
      if (pattern === 'brownfield') {
        window.__BRIDGE_POST_MESSAGE__(message)
      } else {
        console.error('[Quillbeam] unsupported bridge pattern: ' + pattern)
      }
    })
  })
})()
