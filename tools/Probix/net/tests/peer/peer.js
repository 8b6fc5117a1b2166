// The independent SSDP peer of the discovery tests: npm node-ssdp, kept on loopback.
//   node peer.js search HOST PORT ST   one search to HOST:PORT; prints every reply as a JSON
//                                       line, then "done" after 4 s
//   node peer.js serve HOST LOCATION ST [SVER]
//                                       answers searches for ST on HOST (a free port, printed
//                                       as "port N"); ends when stdin closes
// node-ssdp binds every non-internal adapter and joins the multicast group; here its one
// socket is bound to the loopback address given and the group is left alone, so nothing
// leaves the host. Its message parsing and replies are its own.
'use strict'
const dgram = require('dgram')
const { Client, Server } = require('node-ssdp')

function onLoopback(peer, host) {
  peer._createSockets = function () {
    const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true })
    socket.addMembership = function () {}
    socket.setMulticastTTL = function () {}
    this.sockets = { [host]: socket }
  }
  return peer
}

const [mode, host] = process.argv.slice(2, 4)
if (mode === 'search') {
  const [port, st] = process.argv.slice(4, 6)
  const client = onLoopback(new Client({ ssdpIp: host, ssdpPort: Number(port), explicitSocketBind: true,
    interfaces: ['lo'] }), '127.0.0.1')
  client.on('response', (headers, statusCode, rinfo) => {
    console.log(JSON.stringify({ status: statusCode, from: rinfo.address, headers }))
  })
  client.search(st)
  setTimeout(() => { console.log('done'); client.stop(); process.exit(0) }, 4000)
} else if (mode === 'serve') {
  const [location, st, sver] = process.argv.slice(4, 7)
  const probe = dgram.createSocket('udp4')
  probe.bind(0, host, () => {
    const port = probe.address().port
    probe.close(() => {
      const server = onLoopback(new Server({ location, sourcePort: port, explicitSocketBind: true,
        ssdpIp: host, ssdpPort: 9, adInterval: 600000, headers: sver ? { SVER: sver } : {} }), host)
      server.addUSN(st)
      server.start().then(() => console.log('port ' + port))
      process.stdin.on('end', () => { server.stop(); process.exit(0) })
      process.stdin.resume()
    })
  })
}
