// Separator constants of the native side, read by `sep()` and `delimiter()` of the page library.
(function (bridge) {
  if (bridge === null || (typeof bridge !== 'object' && typeof bridge !== 'function')) {
    return;
  }
  if (bridge.path === undefined || bridge.path === null) {
    bridge.path = {};
  }
  bridge.path.__sep = '/';
  bridge.path.__delimiter = ':';
})(window.__BRIDGE__);
