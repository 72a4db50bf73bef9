// Well-behaved WebSocket peer for the websocket capability tests (node-ws).
// Prints "PORT <n>" once listening on an ephemeral loopback port.
//
// Text commands from the client:
//   "ping:<text>"   the peer sends a ping carrying <text>
//   "close-me"      the peer starts the closing handshake (1000, empty reason)
//   "big:<n>"       the peer sends a binary message of <n> bytes
//   anything else   echoed back (binary messages too)
// Every pong the peer receives is reported back as the text "pong:<payload>".
// A handshake for the path "/404" is answered with 404 Not Found.
const http = require('http')
const { WebSocketServer } = require('ws')

const server = http.createServer((req, res) => {
  res.writeHead(404)
  res.end()
})
const wss = new WebSocketServer({ noServer: true, maxPayload: 256 * 1024 * 1024 })

server.on('upgrade', (req, socket, head) => {
  if (req.url === '/404') {
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')
    return
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req))
})

wss.on('connection', (ws) => {
  ws.on('pong', (data) => ws.send('pong:' + data.toString()))
  ws.on('message', (data, isBinary) => {
    if (isBinary) return ws.send(data, { binary: true })
    const text = data.toString()
    if (text.startsWith('ping:')) return ws.ping(Buffer.from(text.slice(5)))
    if (text === 'close-me') return ws.close(1000, '')
    if (text.startsWith('big:')) return ws.send(Buffer.alloc(Number(text.slice(4)), 7), { binary: true })
    ws.send(text)
  })
})

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`PORT ${server.address().port}\n`)
})
