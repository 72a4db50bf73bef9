// Page API of the process capability: end the application, or relaunch it.
(function () {
  if (!window.__BRIDGE__) {
    return;
  }

  var api = {
    // Settles only when the call is refused; otherwise the page ends with the process.
    exit: async function (code = 0) {
      return window.__BRIDGE_INVOKE__('plugin:process|exit', { code: code });
    },
    relaunch: async function () {
      return window.__BRIDGE_INVOKE__('plugin:process|restart');
    },
  };

  window.__BRIDGE_PROCESS__ = api;
  Object.defineProperty(window.__BRIDGE__, 'process', {
    value: api,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
