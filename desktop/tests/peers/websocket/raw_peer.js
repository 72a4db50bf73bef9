// A deliberately misbehaving WebSocket server for the websocket capability tests, written on
// plain sockets so it can break the protocol on purpose. Prints "PORT <n>" once listening.
//
// The request path selects what the server does after a correct opening handshake:
//   /masked      sends a masked text frame
//   /rsv         sends a text frame with a reserved bit set
//   /frag-ping   sends a ping without the FIN bit
//   /big-ping    sends a ping with 126 payload bytes
//   /op3, /op11  sends a frame with the reserved data opcode 3 or control opcode 11
//   /continue    sends a continuation frame with nothing to continue
//   /interleave  sends the first fragment of a text message, then a new text frame
//   /bad-utf8    sends a text frame that is not UTF-8
//   /after-close sends a Close frame and then a text frame
//   /fin         closes the TCP connection without a closing handshake
//   /rst         resets the TCP connection
//   /hold-close  prints "HELD <payload length>" for the client's Close and answers it only after
//                "release" arrives on standard input
//   /stall       never reads again
//   /bad-accept  answers the handshake with a wrong Sec-WebSocket-Accept
//   /http10      answers the handshake with HTTP/1.0
//   /no-upgrade  answers 101 without the Upgrade header
const net = require('net')
const crypto = require('crypto')
const readline = require('readline')

const held = []
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line.trim() === 'release') for (const release of held.splice(0)) release()
})

function frame(first, payload, { masked = false, length } = {}) {
  const size = length === undefined ? payload.length : length
  const header = [first]
  if (size < 126) header.push((masked ? 0x80 : 0) | size)
  else header.push((masked ? 0x80 : 0) | 126, size >> 8, size & 0xff)
  let body = Buffer.from(payload)
  if (masked) {
    const key = Buffer.from([1, 2, 3, 4])
    body = Buffer.from(body.map((b, i) => b ^ key[i % 4]))
    return Buffer.concat([Buffer.from(header), key, body])
  }
  return Buffer.concat([Buffer.from(header), body])
}

const behaviours = {
  '/masked': (s) => s.write(frame(0x81, 'hi', { masked: true })),
  '/rsv': (s) => s.write(frame(0x81 | 0x40, 'hi')),
  '/frag-ping': (s) => s.write(frame(0x09, 'hi')),
  '/big-ping': (s) => s.write(frame(0x89, Buffer.alloc(126, 1))),
  '/op3': (s) => s.write(frame(0x83, 'hi')),
  '/op11': (s) => s.write(frame(0x8b, 'hi')),
  '/continue': (s) => s.write(frame(0x80, 'hi')),
  '/interleave': (s) => s.write(Buffer.concat([frame(0x01, 'first'), frame(0x81, 'second')])),
  '/bad-utf8': (s) => s.write(frame(0x81, Buffer.from([0xc3, 0x28]))),
  '/after-close': (s) => s.write(Buffer.concat([frame(0x88, Buffer.from([0x03, 0xe8])), frame(0x81, 'late')])),
  '/fin': (s) => s.end(),
  '/rst': (s) => s.resetAndDestroy(),
  '/hold-close': (s) => {
    let pending = Buffer.alloc(0)
    s.on('data', (data) => {
      pending = Buffer.concat([pending, data])
      // Client frames are masked; only the opcode matters here.
      if (pending.length >= 2 && (pending[0] & 0x0f) === 0x8) {
        held.push(() => s.end(frame(0x88, Buffer.from([0x03, 0xe8]))))
        process.stdout.write(`HELD ${pending[1] & 0x7f}\n`)
      }
    })
  },
  '/stall': (s) => s.pause(),
}

const server = net.createServer((socket) => {
  let request = ''
  const onData = (data) => {
    request += data.toString('latin1')
    const end = request.indexOf('\r\n\r\n')
    if (end < 0) return
    socket.removeListener('data', onData)
    const path = request.split(' ')[1]
    const key = /sec-websocket-key: *(\S+)/i.exec(request)[1]
    let accept = crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64')
    let status = 'HTTP/1.1 101 Switching Protocols'
    let upgrade = 'Upgrade: websocket\r\n'
    if (path === '/bad-accept') accept = 'AAAA' + accept.slice(4)
    if (path === '/http10') status = 'HTTP/1.0 101 Switching Protocols'
    if (path === '/no-upgrade') upgrade = ''
    socket.write(`${status}\r\n${upgrade}Connection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`)
    const behaviour = behaviours[path]
    if (behaviour) behaviour(socket)
  }
  socket.on('data', onData)
  socket.on('error', () => {})
})

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`)
})
