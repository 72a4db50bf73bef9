// The page library: window.__BRIDGE__ with the namespaces bridge, invoke, event and path.
;(function () {
  function exposeGetters(target, members) {
    for (const [name, value] of Object.entries(members)) {
      Object.defineProperty(target, name, { get: () => value, enumerable: true })
    }
    return target
  }

  // ---- bridge -------------------------------------------------------------------------------
  function transformCallback(callback, once = false) {
    return window.__BRIDGE__.transformCallback(callback, once)
  }

  class Channel {
    #onmessage = () => {}

    constructor() {
      this.__BRIDGE_CHANNEL_MARKER__ = true
      this.id = transformCallback((message) => this.#onmessage(message))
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

  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin
      this.event = event
      this.channelId = channelId
    }

    async unregister() {
      return invoke(`plugin:${this.plugin}|remove_listener`, { event: this.event, channelId: this.channelId })
    }
  }

  async function addPluginListener(plugin, event, handler) {
    const channel = new Channel()
    channel.onmessage = handler
    return invoke(`plugin:${plugin}|register_listener`, { event, handler: channel }).then(
      () => new PluginListener(plugin, event, channel.id)
    )
  }

  async function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result)
        Reflect.deleteProperty(window, `_${error}`)
      }, true)
      const error = transformCallback((e) => {
        reject(e)
        Reflect.deleteProperty(window, `_${callback}`)
      }, true)
      window.__BRIDGE_IPC__({ cmd, callback, error, payload: args, options })
    })
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return window.__BRIDGE__.convertFileSrc(filePath, protocol)
  }

  // ---- event --------------------------------------------------------------------------------
  const BridgeEvent = Object.freeze({
    WINDOW_RESIZED: 'bridge://resize',
    WINDOW_MOVED: 'bridge://move',
    WINDOW_CLOSE_REQUESTED: 'bridge://close-requested',
    WINDOW_CREATED: 'bridge://window-created',
    WINDOW_DESTROYED: 'bridge://destroyed',
    WINDOW_FOCUS: 'bridge://focus',
    WINDOW_BLUR: 'bridge://blur',
    WINDOW_SCALE_FACTOR_CHANGED: 'bridge://scale-change',
    WINDOW_THEME_CHANGED: 'bridge://theme-changed',
    WINDOW_FILE_DROP: 'bridge://file-drop',
    WINDOW_FILE_DROP_HOVER: 'bridge://file-drop-hover',
    WINDOW_FILE_DROP_CANCELLED: 'bridge://file-drop-cancelled',
    MENU: 'bridge://menu'
  })

  async function unlisten(event, eventId) {
    return invoke('plugin:event|unlisten', { event, eventId })
  }

  async function listen(event, handler, options) {
    const args = { event, handler: transformCallback(handler) }
    if (options && options.target !== undefined) args.windowLabel = options.target
    return invoke('plugin:event|listen', args).then((eventId) => async () => unlisten(event, eventId))
  }

  async function once(event, handler, options) {
    return listen(
      event,
      (envelope) => {
        handler(envelope)
        unlisten(event, envelope.id).catch(() => {})
      },
      options
    )
  }

  async function emit(event, payload, options) {
    const args = { event, payload }
    if (options && options.target !== undefined) args.windowLabel = options.target
    await invoke('plugin:event|emit', args)
  }

  // ---- path ---------------------------------------------------------------------------------
  const BaseDirectory = {}
  const directoryNames = [
    'Audio', 'Cache', 'Config', 'Data', 'LocalData', 'Document', 'Download', 'Picture', 'Public', 'Video',
    'Resource', 'Temp', 'AppConfig', 'AppData', 'AppLocalData', 'AppCache', 'AppLog', 'Desktop', 'Executable',
    'Font', 'Home', 'Runtime', 'Template'
  ]
  directoryNames.forEach((name, index) => {
    BaseDirectory[(BaseDirectory[name] = index + 1)] = name
  })

  function directory(name) {
    return async () => invoke('plugin:path|resolve_directory', { directory: BaseDirectory[name] })
  }

  const path = {
    BaseDirectory,
    audioDir: directory('Audio'),
    cacheDir: directory('Cache'),
    configDir: directory('Config'),
    dataDir: directory('Data'),
    localDataDir: directory('LocalData'),
    documentDir: directory('Document'),
    downloadDir: directory('Download'),
    pictureDir: directory('Picture'),
    publicDir: directory('Public'),
    videoDir: directory('Video'),
    resourceDir: directory('Resource'),
    appConfigDir: directory('AppConfig'),
    appDataDir: directory('AppData'),
    appLocalDataDir: directory('AppLocalData'),
    appCacheDir: directory('AppCache'),
    appLogDir: directory('AppLog'),
    desktopDir: directory('Desktop'),
    executableDir: directory('Executable'),
    fontDir: directory('Font'),
    homeDir: directory('Home'),
    runtimeDir: directory('Runtime'),
    templateDir: directory('Template'),
    tempDir: async (_path) => invoke('plugin:path|resolve_directory', { directory: BaseDirectory.Temp }),
    resolveResource: async (resourcePath) =>
      invoke('plugin:path|resolve_directory', { directory: BaseDirectory.Resource, path: resourcePath }),
    resolve: async (...paths) => invoke('plugin:path|resolve', { paths }),
    normalize: async (p) => invoke('plugin:path|normalize', { path: p }),
    join: async (...paths) => invoke('plugin:path|join', { paths }),
    dirname: async (p) => invoke('plugin:path|dirname', { path: p }),
    extname: async (p) => invoke('plugin:path|extname', { path: p }),
    basename: async (p, ext) => invoke('plugin:path|basename', { path: p, ext }),
    isAbsolute: async (p) => invoke('plugin:path|is_absolute', { path: p }),
    sep: () => window.__BRIDGE__.path.__sep,
    delimiter: () => window.__BRIDGE__.path.__delimiter
  }

  window.__BRIDGE__ = exposeGetters(
    {},
    {
      bridge: exposeGetters({}, { Channel, PluginListener, addPluginListener, convertFileSrc, invoke, transformCallback }),
      invoke: exposeGetters({}, { invoke }),
      event: exposeGetters({}, { BridgeEvent, emit, listen, once }),
      path: exposeGetters({}, path)
    }
  )
})()
