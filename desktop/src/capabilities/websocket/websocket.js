// Page API of the websocket capability: connections owned by the application, driven from here.
;(function () {
  if (!window.__BRIDGE__) {
    return
  }

  // Own copies of invoke and of the callback channel, so the class works whichever page library
  // the page loaded.
  function invoke(cmd, payload = {}, options) {
    return new Promise(function (resolve, reject) {
      const callback = window.__BRIDGE__.transformCallback(function (result) {
        resolve(result)
        Reflect.deleteProperty(window, `_${error}`)
      }, true)
      const error = window.__BRIDGE__.transformCallback(function (e) {
        reject(e)
        Reflect.deleteProperty(window, `_${callback}`)
      }, true)
      window.__BRIDGE_IPC__({ cmd, callback, error, payload, options })
    })
  }

  class Channel {
    #onmessage = () => {}

    constructor() {
      this.__BRIDGE_CHANNEL_MARKER__ = true
      this.id = window.__BRIDGE__.transformCallback((message) => this.#onmessage(message))
    }

    set onmessage(handler) {
      this.#onmessage = handler
    }

    get onmessage() {
      return this.#onmessage
    }

    toJSON() {
      return `__CHANNEL__:${this.id}`
    }
  }

  class WebSocket {
    constructor(id, listeners) {
      this.id = id
      this.listeners = listeners
    }

    static async connect(url, options) {
      const listeners = []
      const onMessage = new Channel()
      onMessage.onmessage = (message) => {
        for (const listener of listeners) listener(message)
      }
      const id = await invoke('plugin:websocket|connect', { url, onMessage, config: options })
      return new WebSocket(id, listeners)
    }

    addListener(cb) {
      this.listeners.push(cb)
    }

    async send(message) {
      let m
      if (typeof message === 'string') {
        m = { type: 'Text', data: message }
      } else if (typeof message === 'object' && message !== null && 'type' in message) {
        m = message
      } else if (Array.isArray(message)) {
        m = { type: 'Binary', data: message }
      } else {
        throw new Error(
          'invalid `message` type, expected a `{ type: string, data: any }` object, a string or a numeric array'
        )
      }
      return invoke('plugin:websocket|send', { id: this.id, message: m })
    }

    async disconnect() {
      return this.send({ type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } })
    }
  }

  window.__BRIDGE_WEBSOCKET__ = WebSocket
  Object.defineProperty(window.__BRIDGE__, 'websocket', {
    value: WebSocket,
    writable: false,
    enumerable: false,
    configurable: false
  })
})()
