// Hands clicks on external links that would open a new window to the system's opener instead.
// Defines nothing on the page; uses the page's invoke function.
;(function () {
  var externalPrefixes = ['http://', 'https://', 'mailto:', 'tel:']

  function isExternal(href) {
    if (!href) return false
    for (var i = 0; i < externalPrefixes.length; i++) {
      if (href.indexOf(externalPrefixes[i]) === 0) return true
    }
    return false
  }

  function onClick(event) {
    var element = event.target
    // Walk up to the nearest link and decide there once; an inner link shadows an outer one.
    while (element) {
      if (typeof element.matches === 'function' && element.matches('a')) {
        if (isExternal(element.href) && element.target === '_blank') {
          window.__BRIDGE_INVOKE__('plugin:shell|open', { path: element.href })
          event.preventDefault()
        }
        return
      }
      element = element.parentElement
    }
  }

  function install() {
    var body = document.querySelector('body')
    if (body) body.addEventListener('click', onClick)
  }

  if (document.readyState === 'complete' || document.readyState === 'interactive') {
    install()
  } else {
    window.addEventListener('DOMContentLoaded', install, true)
  }
})()
