// Runs the link opener against a minimal document and prints what each click did, one JSON
// line per case. Usage: node link_opener_harness.js <link_opener.js>
'use strict'
const fs = require('fs')
const vm = require('vm')

const source = fs.readFileSync(process.argv[2], 'utf8')

function element(tag, attributes, parent) {
  return {
    tagName: tag.toUpperCase(),
    href: (attributes && attributes.href) || '',
    target: (attributes && attributes.target) || '',
    parentElement: parent || null,
    matches(selector) { return selector === 'a' && this.tagName === 'A' },
  }
}

function load(readyState) {
  const listeners = { body: [], window: [] }
  const invokes = []
  const body = element('body')
  body.addEventListener = (type, fn, capture) => listeners.body.push({ type, fn, capture: !!capture })
  const window = {
    __BRIDGE_INVOKE__: (cmd, payload) => { invokes.push({ cmd, payload }); return Promise.resolve(null) },
    addEventListener: (type, fn, capture) => listeners.window.push({ type, fn, capture: !!capture }),
  }
  const document = { readyState, querySelector: (s) => (s === 'body' ? body : null) }
  vm.runInNewContext(source, { window, document })
  return { body, listeners, invokes, window }
}

function click(page, target) {
  let prevented = false
  for (const l of page.listeners.body) if (l.type === 'click') l.fn({ target, preventDefault() { prevented = true } })
  return { invokes: page.invokes.splice(0), prevented }
}

const results = {}
const page = load('complete')
const body = page.body
const blank = (href) => element('a', { href, target: '_blank' }, body)
const span = (parent) => element('span', {}, parent)

results.installedAtOnce = page.listeners.body.map((l) => l.type)
results.httpsBlank = click(page, span(blank('https://example.com/x')))
results.httpBlank = click(page, blank('http://example.com/'))
results.mailto = click(page, span(blank('mailto:me@example.com')))
results.tel = click(page, blank('tel:123'))
results.noTarget = click(page, span(element('a', { href: 'https://example.com' }, body)))
results.javascript = click(page, span(blank('javascript:alert(1)')))
results.emptyHref = click(page, span(element('a', { target: '_blank' }, body)))
results.innerLinkWins = click(page, span(element('a', { href: 'https://inner.example' }, blank('https://outer.example'))))
results.noLink = click(page, span(body))

const loading = load('loading')
results.loadingWaits = {
  body: loading.listeners.body.length,
  window: loading.listeners.window.map((l) => [l.type, l.capture]),
}
loading.listeners.window[0].fn()
results.loadingThenInstalled = loading.listeners.body.map((l) => l.type)

for (const [name, value] of Object.entries(results)) console.log(JSON.stringify([name, value]))
