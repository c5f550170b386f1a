// A signalling server in front of a real mediasoup router, for the engine's tests: the part of
// the catalogue that the join road and the watchdog use (the join answer with real
// WebRtcTransports, connects, produces, the composite and mixed-audio consumers, the ICE
// restarts), leaves and kicks. One room; the composite is the participant's own camera relayed
// through a DirectTransport (the composite must exist before the participant produces), the
// mixed audio its own microphone.
//
// Listens on 127.0.0.1 only. Prints {"port": N} once ready, then answers one JSON request a
// line on stdin with one JSON reply a line on stdout:
//   {"op": "stats", "user"}           what the worker sees of the participant
//   {"op": "closeTransport", "user", "purpose"}  closes the transport the client uses
//   {"op": "dropSocket", "user"}      drops the participant's connection (it comes back)
//   {"op": "kick", "user"}            removes the participant from the room
//   {"op": "quit"}
// Options: --tcp (TCP listen infos only); --drop-every N (the client reaches the receive
// transport through a UDP relay that drops every N-th media packet of the video consumer
// toward it, the router's retransmissions and everything else untouched: a lossy path on
// loopback).
'use strict';

const dgram = require('dgram');
const http = require('http');
const readline = require('readline');
const mediasoup = require('mediasoup');
const { Server } = require('socket.io');

const IP = '127.0.0.1';
const TCP_ONLY = process.argv.includes('--tcp');
const DROP_EVERY = (() => {
  const i = process.argv.indexOf('--drop-every');
  return i < 0 ? 0 : Math.max(2, Number(process.argv[i + 1]) || 0);
})();
const LISTEN_INFOS = TCP_ONLY
  ? [{ protocol: 'tcp', ip: IP }]
  : [{ protocol: 'udp', ip: IP }, { protocol: 'tcp', ip: IP }];

// The local stand-in's codec list.
const H264 = { 'packetization-mode': 1, 'level-asymmetry-allowed': 1 };
const MEDIA_CODECS = [
  { kind: 'audio', mimeType: 'audio/opus', clockRate: 48000, channels: 2 },
  { kind: 'video', mimeType: 'video/VP8', clockRate: 90000 },
  { kind: 'video', mimeType: 'video/H264', clockRate: 90000, parameters: { ...H264, 'profile-level-id': '42e01f' } },
  { kind: 'video', mimeType: 'video/H264', clockRate: 90000, parameters: { ...H264, 'profile-level-id': '4d0032' } },
];

// The composite stream the router forwards to the participant.
const COMPOSITE_PT = 125;
const COMPOSITE_SSRC = 31313131;

const MSG_KICKED = '您已被主持人移出房间';
const MSG_NO_TRANSPORT = '媒体通道不存在';

const ok = (data, message = 'success') => (data === undefined ? { code: 200, message } : { code: 200, message, data });
const fail = (code, message) => ({ code, message });

let router;
let direct; // relays each participant's camera into its composite
const peers = new Map(); // userId -> peer

function newPeer(userId) {
  return {
    userId,
    socket: null,
    kicked: false,
    left: false,
    connections: 0,
    requests: [],
    transports: { send: [], recv: [] },
    producers: {},
    consumers: {},
    composite: null,
    relay: null,
    // The composite's last sequence number and timestamp: a new camera goes on from there.
    out: { seq: 1000, ts: 90000 },
    queue: Promise.resolve(),
  };
}

const live = (list) => list.filter((t) => !t.closed);
const newest = (peer, purpose) => live(peer.transports[purpose]).pop();
// The transport the client uses: the last one it connected.
const inUse = (peer, purpose) => live(peer.transports[purpose]).filter((t) => t.appData.connected).pop();

function transportInfo(t) {
  const relay = t.appData.relay;
  const iceCandidates = relay
    ? t.iceCandidates.filter((c) => c.protocol === 'udp').map((c) => ({ ...c, port: relay.port }))
    : t.iceCandidates;
  return { id: t.id, iceParameters: t.iceParameters, iceCandidates, dtlsParameters: t.dtlsParameters };
}

// The relay in front of a receive transport: the client talks to its outer socket, the
// worker to its inner one. Toward the client, every DROP_EVERY-th RTP packet of the video
// consumer's media stream (its SSRC and payload type; not its RTX) is dropped.
async function lossyRelay(peer, t) {
  const workerPort = t.iceCandidates.find((c) => c.protocol === 'udp').port;
  const outer = dgram.createSocket('udp4');
  const inner = dgram.createSocket('udp4');
  await Promise.all([outer, inner].map((s) => new Promise((resolve) => s.bind(0, IP, resolve))));
  const relay = { port: outer.address().port, client: null, seen: 0, dropped: 0, frames: 0 };
  outer.on('message', (msg, from) => {
    relay.client = from;
    inner.send(msg, workerPort, IP);
  });
  inner.on('message', (msg) => {
    if (!relay.client) return;
    const video = peer.consumers.video;
    if (video && !video.closed && msg.length >= 12 && msg[0] >> 6 === 2) {
      const media = video.rtpParameters.encodings[0].ssrc;
      const pt = video.rtpParameters.codecs[0].payloadType;
      if ((msg[1] & 0x7f) === pt && msg.readUInt32BE(8) === media) {
        relay.frames += msg[1] >> 7; // the marker ends a frame
        if (++relay.seen % DROP_EVERY === 0) {
          relay.dropped += 1;
          return;
        }
      }
    }
    outer.send(msg, relay.client.port, relay.client.address);
  });
  t.observer.once('close', () => {
    outer.close();
    inner.close();
  });
  return relay;
}

// The loss the worker reads from our transport-wide feedback, sampled every 100 ms for as long
// as the receive transport lives: its probes that our feedback leaves out count as lost.
function sampleLoss(t) {
  t.appData.loss = { max: 0, samples: 0, probationBytesAtMax: 0 };
  let busy = false;
  const timer = setInterval(async () => {
    if (busy || t.closed) return;
    busy = true;
    try {
      const [s] = await t.getStats();
      const loss = t.appData.loss;
      loss.samples += 1;
      if ((s.rtpPacketLossSent || 0) > loss.max) {
        loss.max = s.rtpPacketLossSent;
        loss.probationBytesAtMax = s.probationBytesSent || 0;
      }
    } catch (e) {
      // closed meanwhile
    } finally {
      busy = false;
    }
  }, 100);
  t.observer.once('close', () => clearInterval(timer));
}

async function newTransport(peer, purpose) {
  const t = await router.createWebRtcTransport({ listenInfos: LISTEN_INFOS, appData: { purpose, connected: false } });
  if (purpose === 'recv') {
    sampleLoss(t);
    if (DROP_EVERY && !TCP_ONLY) t.appData.relay = await lossyRelay(peer, t);
  }
  // One the client never connected is superseded; the one it uses stays until it connects another.
  for (const old of live(peer.transports[purpose])) if (!old.appData.connected) old.close();
  peer.transports[purpose] = live(peer.transports[purpose]).concat(t);
  return t;
}

async function connect(peer, purpose, dtlsParameters) {
  const t = newest(peer, purpose);
  if (!t) return fail(404, MSG_NO_TRANSPORT);
  await t.connect({ dtlsParameters });
  t.appData.connected = true;
  for (const old of live(peer.transports[purpose])) if (old !== t) old.close();
  return ok();
}

async function restartIce(peer, purpose) {
  const t = inUse(peer, purpose);
  if (!t) return fail(404, MSG_NO_TRANSPORT);
  return ok({ iceParameters: await t.restartIce() });
}

// Camera packets into the composite under its payload type and SSRC, with sequence numbers
// and timestamps that go on across cameras (a rebuilt room produces a new one).
async function relayCamera(peer) {
  const camera = peer.producers.video;
  if (!camera || !peer.composite) return;
  if (peer.relay) peer.relay.close();
  const relay = await direct.consume({ producerId: camera.id, rtpCapabilities: router.rtpCapabilities });
  const composite = peer.composite;
  let base = null;
  relay.on('rtp', (packet) => {
    if (composite.closed) return;
    const seq = packet.readUInt16BE(2);
    const ts = packet.readUInt32BE(4);
    if (!base) base = { seq, ts, outSeq: (peer.out.seq + 1) & 0xffff, outTs: (peer.out.ts + 3000) >>> 0 };
    peer.out.seq = (base.outSeq + ((seq - base.seq) & 0xffff)) & 0xffff;
    peer.out.ts = (base.outTs + ((ts - base.ts) >>> 0)) >>> 0;
    packet[1] = (packet[1] & 0x80) | COMPOSITE_PT;
    packet.writeUInt16BE(peer.out.seq, 2);
    packet.writeUInt32BE(peer.out.ts, 4);
    packet.writeUInt32BE(COMPOSITE_SSRC, 8);
    composite.send(packet);
  });
  peer.relay = relay;
  relay.requestKeyFrame().catch(() => {});
}

// Picture loss and full intra requests toward the composite go to the camera.
function onDirectRtcp(packet) {
  for (let off = 0; off + 4 <= packet.length; off += (packet.readUInt16BE(off + 2) + 1) * 4) {
    const fmt = packet[off] & 0x1f;
    if (packet[off + 1] !== 206 || (fmt !== 1 && fmt !== 4)) continue;
    for (const peer of peers.values())
      if (peer.relay && !peer.relay.closed) peer.relay.requestKeyFrame().catch(() => {});
    return;
  }
}

async function consume(peer, kind, rtpCapabilities) {
  const t = newest(peer, 'recv');
  if (!t) return fail(404, MSG_NO_TRANSPORT);
  if (kind === 'video' && !peer.composite) {
    peer.composite = await direct.produce({
      kind: 'video',
      rtpParameters: {
        codecs: [{ mimeType: 'video/H264', payloadType: COMPOSITE_PT, clockRate: 90000,
          parameters: { ...H264, 'profile-level-id': '42e01f' },
          rtcpFeedback: [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }, { type: 'ccm', parameter: 'fir' }] }],
        encodings: [{ ssrc: COMPOSITE_SSRC }],
      },
    });
    await relayCamera(peer);
  }
  const producer = kind === 'video' ? peer.composite : peer.producers.audio;
  if (!producer) return fail(404, '没有可接收的媒体');
  if (!router.canConsume({ producerId: producer.id, rtpCapabilities })) return fail(400, '请求参数错误');
  const consumer = await t.consume({ producerId: producer.id, rtpCapabilities });
  if (peer.consumers[kind]) peer.consumers[kind].close();
  peer.consumers[kind] = consumer;
  if (kind === 'video' && peer.relay) peer.relay.requestKeyFrame().catch(() => {});
  return ok({ id: consumer.id, producerId: producer.id, kind: consumer.kind, rtpParameters: consumer.rtpParameters });
}

async function produce(peer, params) {
  if (!params || (params.kind !== 'audio' && params.kind !== 'video')) return fail(400, '请求参数错误');
  const t = newest(peer, 'send');
  if (!t) return fail(404, MSG_NO_TRANSPORT);
  const producer = await t.produce({ kind: params.kind, rtpParameters: params.rtpParameters });
  if (peer.producers[params.kind]) peer.producers[params.kind].close();
  peer.producers[params.kind] = producer;
  if (params.kind === 'video') await relayCamera(peer);
  return ok({ id: producer.id });
}

// The seat goes at once: its media ends, and a later join of the same user is a new one.
function leave(peer) {
  peer.left = true;
  if (peer.relay) peer.relay.close();
  for (const purpose of ['send', 'recv']) for (const t of live(peer.transports[purpose])) t.close();
  return ok();
}

async function handle(peer, req) {
  switch (req.type) {
    case 'WEBRTC_SEND_CONNECT': return connect(peer, 'send', req.dtlsParameters);
    case 'WEBRTC_RECV_CONNECT': return connect(peer, 'recv', req.dtlsParameters);
    case 'WEBRTC_SEND_PRODUCE': return produce(peer, req.produceParameters);
    case 'WEBRTC_SEND_START':
      setImmediate(() => {
        const mic = peer.producers.audio;
        if (mic && peer.socket) peer.socket.emit('RecvProducerCreated', ok({ producerId: mic.id, kind: 'audio' }));
      });
      return ok({ enableAudio: !!req.enableAudio, enableVideo: !!req.enableVideo });
    case 'WEBRTC_RECV_VIDEO': return consume(peer, 'video', req.rtpCapabilities);
    case 'WEBRTC_RECV_AUDIO': return consume(peer, 'audio', req.rtpCapabilities);
    case 'WEBRTC_SEND_RECONNECT': return restartIce(peer, 'send');
    case 'WEBRTC_RECV_RECONNECT': return restartIce(peer, 'recv');
    case 'leaveRoom': return leave(peer);
    default: return fail(404, '不支持的请求');
  }
}

async function join(socket, userId) {
  let peer = peers.get(userId);
  if (peer && peer.kicked) {
    socket.emit('onJoinRoom', fail(403, MSG_KICKED));
    return;
  }
  if (peer && peer.left) peer = undefined;
  const reconnect = peer !== undefined;
  if (!peer) peers.set(userId, (peer = newPeer(userId)));
  if (peer.socket && peer.socket !== socket) peer.socket.disconnect(true);
  peer.socket = socket;
  peer.connections += 1;
  socket.on('request', (req, ack) => {
    if (typeof ack !== 'function') return;
    // One participant's requests are answered in the order they came.
    peer.queue = peer.queue.then(async () => {
      if (peer.socket !== socket || !req || typeof req !== 'object') return ack(fail(401, '未加入房间'));
      peer.requests.push(req.type);
      try {
        ack(await handle(peer, req));
      } catch (e) {
        process.stderr.write(`request ${req.type}: ${e.stack || e}\n`);
        ack(fail(500, '媒体服务异常'));
      }
    });
  });
  socket.on('disconnect', () => {
    if (peer.socket === socket) peer.socket = null;
  });
  const send = await newTransport(peer, 'send');
  const recv = await newTransport(peer, 'recv');
  socket.emit('onJoinRoom', ok({
    state: 0,
    sessionId: userId,
    nickName: '',
    layouts: [{ name: '宫格', type: 0 }],
    currentLayout: 0,
    isLayoutLock: false,
    reconnect,
    routerRtpCapabilities: router.rtpCapabilities,
    sendTransportInfo: transportInfo(send),
    recvTransportInfo: transportInfo(recv),
  }));
}

async function statsOf(peer) {
  const sum = (entries, key) => entries.reduce((n, e) => n + (e[key] || 0), 0);
  const transports = [];
  for (const purpose of ['send', 'recv']) {
    for (const t of live(peer.transports[purpose])) {
      const [s] = await t.getStats();
      transports.push({
        purpose, id: t.id, connected: t.appData.connected, iceState: t.iceState, dtlsState: t.dtlsState,
        protocol: t.iceSelectedTuple ? t.iceSelectedTuple.protocol : '',
        remoteIp: t.iceSelectedTuple ? t.iceSelectedTuple.remoteIp : '',
        usernameFragment: t.iceParameters.usernameFragment,
        availableOutgoingBitrate: s.availableOutgoingBitrate || 0,
        probationBytesSent: s.probationBytesSent || 0,
        rtpPacketLossSent: s.rtpPacketLossSent || 0,
        maxLossSent: t.appData.loss ? t.appData.loss.max : 0,
        lossSamples: t.appData.loss ? t.appData.loss.samples : 0,
        probationBytesAtMaxLoss: t.appData.loss ? t.appData.loss.probationBytesAtMax : 0,
        relayDropped: t.appData.relay ? t.appData.relay.dropped : 0,
        relayFrames: t.appData.relay ? t.appData.relay.frames : 0,
      });
    }
  }
  const streams = async (map) => {
    const out = {};
    for (const [kind, x] of Object.entries(map)) {
      if (x.closed) continue;
      const s = await x.getStats();
      out[kind] = { id: x.id, byteCount: sum(s, 'byteCount'), packetCount: sum(s, 'packetCount') };
      // A consumer's own stream toward us: its SSRCs and what it retransmitted on our NACKs.
      const own = s.find((e) => e.type === 'outbound-rtp');
      if (own && x.rtpParameters) {
        const enc = x.rtpParameters.encodings[0] || {};
        Object.assign(out[kind], {
          ssrc: enc.ssrc || 0, rtxSsrc: (enc.rtx && enc.rtx.ssrc) || 0,
          payloadType: x.rtpParameters.codecs[0].payloadType,
          packetsRetransmitted: own.packetsRetransmitted || 0, nackCount: own.nackCount || 0,
          pliCount: own.pliCount || 0,
        });
      }
    }
    return out;
  };
  return {
    connections: peer.connections, connected: !!peer.socket, requests: peer.requests, transports,
    producers: await streams(peer.producers), consumers: await streams(peer.consumers),
  };
}

async function control(req) {
  const peer = peers.get(String(req.user));
  switch (req.op) {
    case 'stats': return peer ? statsOf(peer) : null;
    case 'closeTransport': {
      const t = peer && inUse(peer, req.purpose);
      if (!t) throw new Error('no transport');
      t.close();
      return { id: t.id };
    }
    case 'dropSocket':
      if (!peer || !peer.socket) throw new Error('not connected');
      peer.socket.conn.close(); // the connection goes without a disconnect packet
      return {};
    case 'kick':
      if (!peer) throw new Error('no participant');
      peer.kicked = true;
      if (peer.socket) {
        peer.socket.emit('onKick', ok(undefined, MSG_KICKED));
        const s = peer.socket;
        setImmediate(() => s.disconnect(true));
      }
      for (const purpose of ['send', 'recv']) for (const t of live(peer.transports[purpose])) t.close();
      return {};
    default: throw new Error(`unknown op ${req.op}`);
  }
}

async function main() {
  const worker = await mediasoup.createWorker({ logLevel: 'warn' });
  worker.on('died', () => {
    process.stderr.write('mediasoup worker died\n');
    process.exit(1);
  });
  router = await worker.createRouter({ mediaCodecs: MEDIA_CODECS });
  direct = await router.createDirectTransport();
  direct.on('rtcp', onDirectRtcp);

  const httpServer = http.createServer((req, res) => {
    res.writeHead(404);
    res.end();
  });
  const io = new Server(httpServer, { path: '/server', transports: ['websocket'], serveClient: false });
  io.on('connection', (socket) => {
    const { roomid, userid } = socket.handshake.query;
    if (!roomid || !userid) {
      socket.disconnect(true);
      return;
    }
    join(socket, String(userid)).catch((e) => {
      process.stderr.write(`join: ${e.stack || e}\n`);
      socket.emit('onJoinRoom', fail(500, '媒体服务异常'));
    });
  });
  await new Promise((resolve) => httpServer.listen(0, IP, resolve));
  process.stdout.write(JSON.stringify({ port: httpServer.address().port }) + '\n');

  const quit = () => {
    io.close();
    worker.close();
    process.exit(0);
  };
  const lines = readline.createInterface({ input: process.stdin });
  let pending = Promise.resolve();
  lines.on('line', (line) => {
    pending = pending.then(async () => {
      let reply;
      try {
        const req = JSON.parse(line);
        if (req.op === 'quit') quit();
        reply = { ok: true, data: await control(req) };
      } catch (e) {
        reply = { ok: false, error: String(e.message || e) };
      }
      process.stdout.write(JSON.stringify(reply) + '\n');
    });
  });
  lines.on('close', quit);
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
