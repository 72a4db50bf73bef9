// Message port of the page world: `window.ipc.postMessage(text)`.
// The text is posted to this same window; the relay script in the isolated world picks it up,
// checks that it came from this window and forwards it with the frame's own location. The page
// world never sees the native message handler itself.
(function () {
  "use strict";
  const post = window.postMessage.bind(window);
  const relayKey = "__quillbeam_ipc_relay__";
  const port = Object.freeze({
    postMessage: function (text) {
      post({ [relayKey]: String(text) }, "*");
    },
  });
  Object.defineProperty(window, "ipc", { value: port });
})();
