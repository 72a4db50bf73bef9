;(function () {
  function randomId() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0]
  }

  if (!window.__BRIDGE__) {
    Object.defineProperty(window, '__BRIDGE__', { value: {} })
  }

  window.__BRIDGE__.transformCallback = function transformCallback(callback, once) {
    // An id still in use is drawn again: redefining its property would hand one call's answer
    // to another (with thousands of calls waiting, a repeat is a matter of a few percent).
    let id = randomId()
    while (Object.prototype.hasOwnProperty.call(window, `_${id}`)) id = randomId()
    const prop = `_${id}`
    Object.defineProperty(window, prop, {
      value: (result) => {
        if (once) Reflect.deleteProperty(window, prop)
        return callback && callback(result)
      },
      writable: false,
      configurable: true
    })
    return id
  }

  const queued = []
  let polling = false
  function runQueuedWhenReady() {
    if ('__BRIDGE_IPC__' in window) {
      for (const action of queued.splice(0)) action()
      polling = false
    } else {
      setTimeout(runQueuedWhenReady, 50)
    }
  }

  window.__BRIDGE_INVOKE__ = function invoke(cmd, payload = {}, options) {
    return new Promise(function (resolve, reject) {
      const callback = window.__BRIDGE__.transformCallback(function (result) {
        resolve(result)
        delete window[`_${error}`]
      }, true)
      const error = window.__BRIDGE__.transformCallback(function (e) {
        reject(e)
        delete window[`_${callback}`]
      }, true)
      const action = () => window.__BRIDGE_IPC__({ cmd, callback, error, payload, options })
      if (window.__BRIDGE_IPC__) {
        action()
      } else {
        queued.push(action)
        if (!polling) {
          polling = true
          runQueuedWhenReady()
        }
      }
    })
  }

  window.__BRIDGE__.convertFileSrc = function convertFileSrc(filePath, protocol = 'asset') {
    return `${protocol}://localhost/${encodeURIComponent(filePath)}`
  }
})()
