// Runs the websocket page script in a fake window and checks what it sends to the bridge.
// Usage: node page_script_check.js <websocket.js>. Exits non-zero with a message on failure.
const assert = require('assert')
const fs = require('fs')
const vm = require('vm')

const source = fs.readFileSync(process.argv[2], 'utf8')

function makeWindow(withBridge) {
  const window = { calls: [], registrations: [] }
  window.window = window
  if (withBridge) {
    let next = 1
    window.__BRIDGE__ = {
      transformCallback(callback, once) {
        const id = next++
        window.registrations.push({ id, once: !!once })
        window[`_${id}`] = (value) => {
          if (once) delete window[`_${id}`]
          return callback(value)
        }
        return id
      },
    }
    window.__BRIDGE_IPC__ = (message) => window.calls.push(JSON.parse(JSON.stringify(message)))
  }
  vm.createContext(window)
  vm.runInContext(source, window)
  return window
}

// Answers the latest call with success `value`.
function answer(window, value) {
  const call = window.calls[window.calls.length - 1]
  window[`_${call.callback}`](value)
}

async function main() {
  const bare = makeWindow(false)
  assert.strictEqual(bare.__BRIDGE_WEBSOCKET__, undefined, 'no bridge: nothing is defined')

  const window = makeWindow(true)
  const WebSocket = window.__BRIDGE_WEBSOCKET__
  assert.strictEqual(typeof WebSocket, 'function')
  assert.strictEqual(window.__BRIDGE__.websocket, WebSocket)
  window.__BRIDGE__.websocket = 'replaced'
  assert.strictEqual(window.__BRIDGE__.websocket, WebSocket, 'the websocket property is read-only')

  // connect: a channel (not once) plus the two once-callbacks of the call.
  const connecting = WebSocket.connect('ws://example.test/', { acceptUnmaskedFrames: false })
  const connect = window.calls[0]
  assert.strictEqual(connect.cmd, 'plugin:websocket|connect')
  assert.strictEqual(connect.payload.url, 'ws://example.test/')
  assert.deepStrictEqual(connect.payload.config, { acceptUnmaskedFrames: false })
  const channelMatch = /^__CHANNEL__:(\d+)$/.exec(connect.payload.onMessage)
  assert.ok(channelMatch, `channel form: ${connect.payload.onMessage}`)
  const channelId = Number(channelMatch[1])
  assert.deepStrictEqual(
    window.registrations.map((r) => r.once),
    [false, true, true],
    'channel callback persists, call callbacks are once'
  )
  assert.strictEqual(window.registrations[0].id, channelId)

  // A message before any listener is not replayed later.
  window[`_${channelId}`]({ type: 'Text', data: 'early' })
  answer(window, 42)
  const socket = await connecting
  assert.strictEqual(socket.id, 42)
  assert.strictEqual(socket.listeners.length, 0)
  assert.strictEqual(window[`_${connect.error}`], undefined, 'the twin callback is removed')

  const seen = []
  socket.addListener((m) => seen.push(['first', m]))
  socket.addListener((m) => seen.push(['second', m]))
  window[`_${channelId}`]({ type: 'Text', data: 'later' })
  window[`_${channelId}`]('an error text')
  assert.deepStrictEqual(seen, [
    ['first', { type: 'Text', data: 'later' }],
    ['second', { type: 'Text', data: 'later' }],
    ['first', 'an error text'],
    ['second', 'an error text'],
  ])

  // send: the three accepted shapes.
  const cases = [
    ['hello', { type: 'Text', data: 'hello' }],
    [[1, 2, 255], { type: 'Binary', data: [1, 2, 255] }],
    [{ type: 'Ping', data: [9] }, { type: 'Ping', data: [9] }],
  ]
  for (const [input, expected] of cases) {
    const sending = socket.send(input)
    const call = window.calls[window.calls.length - 1]
    assert.strictEqual(call.cmd, 'plugin:websocket|send')
    assert.deepStrictEqual(call.payload, { id: 42, message: expected })
    answer(window, null)
    assert.strictEqual(await sending, null)
  }

  // Anything else is refused without invoking.
  const before = window.calls.length
  for (const bad of [5, null, undefined, { data: 1 }, true]) {
    await assert.rejects(socket.send(bad), {
      message: 'invalid `message` type, expected a `{ type: string, data: any }` object, a string or a numeric array',
    })
  }
  assert.strictEqual(window.calls.length, before, 'no invoke for a refused message')

  // A refused command rejects with its error value.
  const failing = socket.send('x')
  const failed = window.calls[window.calls.length - 1]
  window[`_${failed.error}`]('connection not found for the given id: 42')
  await assert.rejects(failing, (e) => e === 'connection not found for the given id: 42')

  const disconnecting = socket.disconnect()
  const close = window.calls[window.calls.length - 1]
  assert.deepStrictEqual(close.payload, {
    id: 42,
    message: { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } },
  })
  answer(window, null)
  await disconnecting

  // A refused connect rejects with the command's error.
  const refused = WebSocket.connect('wss://example.test/')
  const refusedCall = window.calls[window.calls.length - 1]
  assert.strictEqual(refusedCall.payload.config, undefined)
  window[`_${refusedCall.error}`]('URL error: TLS support not compiled in')
  await assert.rejects(refused, (e) => e === 'URL error: TLS support not compiled in')
}

main().then(
  () => console.log('page script checks passed'),
  (error) => {
    console.error(error)
    process.exit(1)
  }
)
