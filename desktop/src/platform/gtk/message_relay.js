// Message relay of the isolated world: owns the native "ipc" handler and forwards each message
// that this window posted to itself, with the frame's location and whether it is the top frame.
// A message posted by another frame (even one that reaches this window) has another source.
(function () {
  "use strict";
  const handler = window.webkit.messageHandlers.ipc;
  const relayKey = "__quillbeam_ipc_relay__";
  const hasOwn = Object.prototype.hasOwnProperty;
  window.addEventListener(
    "message",
    function (event) {
      if (event.source !== window) return;
      const data = event.data;
      if (data === null || typeof data !== "object" || !hasOwn.call(data, relayKey)) return;
      event.stopImmediatePropagation();
      const text = data[relayKey];
      if (typeof text !== "string") return;
      handler.postMessage({ text: text, url: window.location.href, main: window === window.top });
    },
    true
  );
})();
