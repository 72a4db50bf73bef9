// Sends one command message to the native side: HTTPS pages through the script-message
// port, every other page as a POST to the ipc scheme.
;(function () {
  const osName = __QB_OS_NAME__
  const customProtocol = __QB_USE_CUSTOM_PROTOCOL__
  const fetchChannelDataCommand = __QB_FETCH_CHANNEL_DATA_COMMAND__
  const answerFunctionName = __QB_ANSWER_FUNCTION_NAME__

  function encodePayload(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', data: payload }
    }
    const data = JSON.stringify(payload, (_key, value) => {
      if (value instanceof Map) {
        return Object.fromEntries(value.entries())
      }
      if (value instanceof Object && '__BRIDGE_CHANNEL_MARKER__' in value && typeof value.id === 'number') {
        return `__CHANNEL__:${value.id}`
      }
      return value
    })
    return { contentType: 'application/json', data }
  }

  function callbackFor(id, value) {
    const callback = window[`_${id}`]
    if (callback) {
      callback(value)
    } else {
      console.warn(
        `[Quillbeam] Couldn't find callback id ${id}. This might happen when the page is reloaded while a native asynchronous operation is running.`
      )
    }
  }

  // Answers to script messages arrive as `<answerFunctionName>([id, value]);`.
  Object.defineProperty(window, answerFunctionName, {
    value: (answer) => callbackFor(answer[0], answer[1])
  })

  Object.defineProperty(window, '__BRIDGE_POST_MESSAGE__', {
    value: (message) => {
      const { cmd, callback, error, payload, options } = message
      const useCustomProtocol =
        (customProtocol || cmd === fetchChannelDataCommand || !(osName === 'linux' || osName === 'android')) &&
        !((osName === 'macos' || osName === 'ios') && location.protocol === 'https:')
      if (useCustomProtocol) {
        const { contentType, data } = encodePayload(payload)
        fetch('ipc://localhost/' + encodeURIComponent(cmd), {
          method: 'POST',
          body: data,
          headers: {
            'Content-Type': contentType,
            'Bridge-Callback': callback,
            'Bridge-Error': error,
            ...((options && options.headers) || {})
          }
        })
          .then((response) => {
            const id = response.ok ? callback : error
            switch ((response.headers.get('content-type') || '').split(',')[0]) {
              case 'application/json':
                return response.json().then((value) => [id, value])
              case 'text/plain':
                return response.text().then((value) => [id, value])
              default:
                return response.arrayBuffer().then((value) => [id, value])
            }
          })
          .then(([id, value]) => callbackFor(id, value))
      } else {
        const { data } = encodePayload({ cmd, callback, error, options, payload })
        window.ipc.postMessage(data)
      }
    }
  })
})()
