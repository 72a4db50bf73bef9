;(function () {
  function notify() {
    window.__BRIDGE_INVOKE__('__initialized', { url: window.location.href })
  }
  if (window.ipc) {
    notify()
  } else {
    window.addEventListener('DOMContentLoaded', notify)
  }
})()
