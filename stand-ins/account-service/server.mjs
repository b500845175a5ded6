#!/usr/bin/env node
// Loopback stand-in for the Veltrano account service, for local runs and tests.
//
//   node server.mjs [--port N] [--exit-with-stdin]      (N = 0 or absent: any free port)
//
// The first output line is {"event":"listening","port":N,"origin":"http://127.0.0.1:N"}; every
// one-time code it issues is printed as a line {"event":"code",...}. Point the application at it
// with VELTRANO_ACCOUNT_ORIGIN=http://127.0.0.1:N.
//
// Everything is kept in memory. Tests steer it through /_control/:
//   POST /_control/script    queue a scripted reply for a path (see scriptedReply below)
//   GET  /_control/requests  the requests received so far (method, path, headers, body)
//   POST /_control/reset     forget requests, scripts and all accounts
//   POST /_control/phone     {"account": id or contact, "id", "name", "platform"} adds a phone
//   POST /_control/host      {"id", "online", "controller": {"id","name","intentId"} | null}
//   GET  /_control/codes     the codes issued so far
//   POST /_control/settings  {"codeCooldownMs": n} the wait between two codes for one address
//                            (30 s until the next reset)
//   POST /_control/release   publish the application update (see publishRelease below);
//                            {"none": true} withdraws it (the manifest route then answers 204)
//
// Update routes: GET /veltrano/updates/macos/latest.json (the manifest) and
// GET /veltrano/updates/macos/files/<code>/Veltrano-macos-<name>.zip (the generated package).
// A script whose "path" starts with "/" replaces the reply of that whole path.
import http from 'node:http';
import crypto from 'node:crypto';

const API = '/veltrano/v1/account/';
const MAX_BODY = 1024 * 1024;
const CODE_LIFETIME_MS = 10 * 60 * 1000;
const CODE_COOLDOWN_MS = 30 * 1000;

function argument(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

let state;
function freshState() {
  return {
    requests: [],
    scripts: [],
    accounts: new Map(), // id -> {id, email, phone, password}
    sessions: new Map(), // token -> account id
    codes: [], // {kind, value, purpose, code, issued, used}
    claims: new Map(), // ticket -> {account, used}
    hosts: new Map(), // id -> {id, name, key, account, platform, online, controller, hostToken}
    phones: new Map(), // id -> {id, name, account, platform}
    release: undefined, // see publishRelease
    codeCooldownMs: CODE_COOLDOWN_MS,
  };
}
state = freshState();

const token = () => crypto.randomBytes(24).toString('hex');

function accountView(account) {
  const view = { id: account.id, hasPassword: account.password !== undefined };
  if (account.email !== undefined) view.email = account.email;
  if (account.phone !== undefined) view.phone = account.phone;
  return view;
}

function findAccount(kind, value) {
  for (const account of state.accounts.values()) {
    if (account[kind] === value) return account;
  }
  return undefined;
}

function newSession(account, withClaim) {
  const sessionToken = token();
  state.sessions.set(sessionToken, account.id);
  const reply = { account: accountView(account), token: sessionToken };
  if (withClaim) {
    const ticket = token();
    state.claims.set(ticket, { account: account.id, used: false });
    reply.deviceClaim = ticket;
  }
  return reply;
}

function isText(value) {
  return typeof value === 'string' && value.length > 0;
}

function validContact(kind, value) {
  if (kind === 'email') return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(value);
  if (kind === 'phone') return /^\+[1-9][0-9]{7,14}$/.test(value);
  return false;
}

// Consumes a matching, unexpired code.
function takeCode(kind, value, purpose, code) {
  const now = Date.now();
  const entry = state.codes.find(
    (c) => !c.used && c.kind === kind && c.value === value && c.purpose === purpose && c.code === code &&
      now - c.issued < CODE_LIFETIME_MS);
  if (!entry) return false;
  entry.used = true;
  return true;
}

class Reply {
  constructor(status, body, headers = {}) {
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}
const fail = (status, error, message) => {
  const body = {};
  if (error !== undefined) body.error = error;
  if (message !== undefined) body.message = message;
  return new Reply(status, body);
};

function sessionAccount(request) {
  const header = request.headers.authorization || '';
  const match = /^Bearer (.+)$/.exec(header);
  const id = match ? state.sessions.get(match[1]) : undefined;
  return id === undefined ? undefined : state.accounts.get(id);
}

function hostByToken(request) {
  const header = request.headers.authorization || '';
  const match = /^Bearer (.+)$/.exec(header);
  if (!match) return undefined;
  for (const host of state.hosts.values()) {
    if (host.hostToken === match[1]) return host;
  }
  return undefined;
}

function deviceView(device) {
  const view = { id: device.id, name: device.name, platform: device.platform };
  if (device.online !== undefined) view.online = device.online;
  if (device.controller) view.controller = device.controller;
  return view;
}

function bindHost(account, body) {
  if (!isText(body.id) || !isText(body.key) || body.role !== 'host') {
    return fail(400, 'invalid_request', '设备信息不完整。');
  }
  const existing = state.hosts.get(body.id);
  if (existing && existing.key !== body.key) return fail(403, 'device_key_mismatch');
  const host = existing || { id: body.id, online: false };
  Object.assign(host, {
    name: isText(body.name) ? body.name : 'Mac',
    key: body.key,
    account: account.id,
    platform: body.platform || 'macos',
    hostToken: token(),
  });
  state.hosts.set(host.id, host);
  return host;
}

// The account API itself. `body` is the parsed JSON object of a POST.
function handle(method, path, request, body) {
  const post = method === 'POST';
  if (method === 'GET' && path === 'me') {
    const account = sessionAccount(request);
    if (!account) return fail(401, 'unauthorized');
    return new Reply(200, { account: accountView(account) });
  }
  if (method === 'GET' && path === 'devices') {
    const account = sessionAccount(request);
    if (!account) return fail(401, 'unauthorized');
    const hosts = [...state.hosts.values()].filter((h) => h.account === account.id).map(deviceView);
    const phones = [...state.phones.values()].filter((p) => p.account === account.id).map(deviceView);
    return new Reply(200, { hosts, phones });
  }
  if (!post) return fail(404, 'not_found');

  switch (path) {
    case 'code': {
      const { kind, value, purpose } = body;
      if (!validContact(kind, value)) return fail(400, 'invalid_contact', '邮箱或手机号格式不正确。');
      if (!['login', 'reset', 'link'].includes(purpose)) return fail(400, 'invalid_request');
      if (purpose === 'link' && !sessionAccount(request)) return fail(401, 'unauthorized');
      const last = state.codes.filter((c) => c.kind === kind && c.value === value && c.purpose === purpose).pop();
      const now = Date.now();
      if (last && now - last.issued < state.codeCooldownMs) {
        const wait = Math.ceil((state.codeCooldownMs - (now - last.issued)) / 1000);
        return new Reply(429, { error: 'rate_limited' }, { 'Retry-After': String(wait) });
      }
      const code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
      state.codes.push({ kind, value, purpose, code, issued: now, used: false });
      console.log(JSON.stringify({ event: 'code', kind, value, purpose, code }));
      return new Reply(200, { ok: true });
    }
    case 'verify': {
      const { kind, value, code } = body;
      if (!isText(code) || !takeCode(kind, value, 'login', code)) return fail(400, 'invalid_code');
      let account = findAccount(kind, value);
      if (!account) {
        if (body.existingOnly === true) return fail(404, 'account_not_found', '此账号不存在。');
        account = { id: crypto.randomUUID(), [kind]: value };
        state.accounts.set(account.id, account);
      }
      return new Reply(200, newSession(account, true));
    }
    case 'password/login': {
      const { kind, value, password, code } = body;
      // Only a contact may name the account: any other member (the password itself) must not.
      if (!['email', 'phone'].includes(kind)) return fail(400, 'invalid_request');
      const account = findAccount(kind, value);
      if (!account || account.password === undefined || account.password !== password) {
        return fail(401, 'invalid_credentials');
      }
      if (code !== undefined && !takeCode(kind, value, 'login', code)) return fail(400, 'invalid_code');
      return new Reply(200, newSession(account, true));
    }
    case 'password/reset': {
      const { kind, value, code, password } = body;
      if (!isText(code) || !takeCode(kind, value, 'reset', code)) return fail(400, 'invalid_code');
      const account = findAccount(kind, value);
      if (!account) return fail(404, 'account_not_found', '此账号不存在。');
      if (!isText(password)) return fail(400, 'invalid_request', '请设置新密码。');
      account.password = password;
      return new Reply(200, newSession(account, true));
    }
    case 'link': {
      const account = sessionAccount(request);
      if (!account) return fail(401, 'unauthorized');
      const { kind, value, code } = body;
      if (!validContact(kind, value)) return fail(400, 'invalid_contact', '邮箱或手机号格式不正确。');
      const owner = findAccount(kind, value);
      if (owner && owner.id !== account.id) return fail(409, 'contact_taken', '此联系方式已绑定其他账号。');
      if (!isText(code) || !takeCode(kind, value, 'link', code)) return fail(400, 'invalid_code');
      account[kind] = value;
      return new Reply(200, { account: accountView(account) });
    }
    case 'unlink': {
      const account = sessionAccount(request);
      if (!account) return fail(401, 'unauthorized');
      const other = body.kind === 'email' ? 'phone' : 'email';
      if (!['email', 'phone'].includes(body.kind)) return fail(400, 'invalid_request');
      if (account[other] === undefined) return fail(409, 'last_contact', '至少需要保留一种登录方式。');
      delete account[body.kind];
      return new Reply(200, { account: accountView(account) });
    }
    case 'password': {
      const account = sessionAccount(request);
      if (!account) return fail(401, 'unauthorized');
      if (account.password !== undefined && body.currentPassword !== account.password) {
        return fail(403, 'invalid_credentials');
      }
      if (!isText(body.password)) return fail(400, 'invalid_request', '请设置新密码。');
      account.password = body.password;
      return new Reply(200, { account: accountView(account) });
    }
    case 'device/host': {
      const account = sessionAccount(request);
      if (!account) return fail(401, 'unauthorized');
      const host = bindHost(account, body);
      if (host instanceof Reply) return host;
      return new Reply(200, { hostToken: host.hostToken });
    }
    case 'device/claim': {
      const account = sessionAccount(request);
      if (!account) return fail(401, 'unauthorized');
      const claim = state.claims.get(body.claim);
      if (!claim || claim.used || claim.account !== account.id) return fail(410, 'claim_expired');
      const host = bindHost(account, body);
      if (host instanceof Reply) return host;
      claim.used = true;
      return new Reply(200, { ok: true, hostToken: host.hostToken });
    }
    case 'device/logout': {
      const account = sessionAccount(request);
      if (!account) return fail(401, 'unauthorized');
      const host = state.hosts.get(body.id);
      if (host && host.account === account.id) {
        if (host.key !== body.key) return fail(403, 'device_key_mismatch');
        state.hosts.delete(body.id);
      }
      return new Reply(200, { ok: true });
    }
    case 'device/revoke': {
      const account = sessionAccount(request);
      if (!account) return fail(401, 'unauthorized');
      const table = body.role === 'host' ? state.hosts : body.role === 'phone' ? state.phones : undefined;
      if (!table) return fail(400, 'invalid_request');
      const device = table.get(body.id);
      if (!device || device.account !== account.id) return fail(404, 'device_not_found');
      table.delete(body.id);
      return new Reply(200, { ok: true });
    }
    case 'host/disconnect': {
      const host = hostByToken(request);
      if (!host) return fail(401, 'device_401');
      if (!host.controller || host.controller.id !== body.phoneId) return fail(409, 'not_controlling');
      if (body.intentId !== undefined && host.controller.intentId !== body.intentId) {
        return fail(409, 'not_controlling');
      }
      host.controller = undefined;
      return new Reply(200, {});
    }
    default:
      return fail(404, 'not_found');
  }
}

// A scripted reply, queued with POST /_control/script:
//   {"path": "me", "method": "GET", "times": 1,
//    "status": 500, "error": "code", "message": "text", "body": <object or raw text>,
//    "headers": {...}, "retryAfter": "30", "redirect": "http://…", "delay": ms,
//    "never": true, "oversized": bytes, "chunked": true, "stall": true, "trickleMs": ms, "cut": true,
//    "garbage": true, "hangUp": true, "afterHandling": true}
// "path" is the part after /veltrano/v1/account/, or a whole path starting with "/" for the update
// routes; "method" is optional. "raw": text written to the socket as the whole reply. "hangUp"
// closes the connection once the request has been read, before any reply begins; with
// "afterHandling" the service handles the request first (a claimed ticket stays claimed), as a
// reply lost on the way would. "oversized" streams a JSON string of that many bytes, announced
// with Content-Length, or without a length with "chunked"; "stall" sends its headers only and
// keeps the connection open; "trickleMs": n sends it one byte every n ms. The request's record
// then tells the reply bytes written so far ("replyBytes") and, once the connection is gone,
// "replyClosed": true.
function takeScript(method, path) {
  const index = state.scripts.findIndex((s) => s.path === path && (!s.method || s.method === method));
  if (index < 0) return undefined;
  const script = state.scripts[index];
  script.times = (script.times ?? 1) - 1;
  if (script.times <= 0) state.scripts.splice(index, 1);
  return script;
}

function playScript(script, response, record) {
  const socket = response.socket;
  if (script.never) return; // keep the connection open and answer nothing
  if (script.hangUp) {
    socket.destroy();
    return;
  }
  if (script.garbage) {
    socket.end('THIS IS NOT HTTP\r\n\r\n');
    return;
  }
  if (script.raw !== undefined) {
    // Bytes written as they are, status line and headers included; then the connection closes.
    socket.end(script.raw);
    return;
  }
  const status = script.status ?? 200;
  const headers = { ...(script.headers || {}) };
  if (script.retryAfter !== undefined) headers['Retry-After'] = String(script.retryAfter);
  if (script.redirect !== undefined) headers.Location = script.redirect;
  let payload;
  if (typeof script.body === 'string') {
    payload = Buffer.from(script.body);
  } else if (script.body !== undefined) {
    payload = Buffer.from(JSON.stringify(script.body));
  } else if (script.error !== undefined || script.message !== undefined) {
    const body = {};
    if (script.error !== undefined) body.error = script.error;
    if (script.message !== undefined) body.message = script.message;
    payload = Buffer.from(JSON.stringify(body));
  } else {
    payload = Buffer.alloc(0);
  }
  if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) {
    headers['Content-Type'] = 'application/json';
  }
  if (script.oversized) {
    // A JSON string far larger than any reply, streamed.
    const size = Number(script.oversized);
    if (script.chunked) headers['Transfer-Encoding'] = 'chunked';
    else headers['Content-Length'] = String(size);
    response.writeHead(status, headers);
    response.on('error', () => {});
    if (record) {
      record.replyBytes = 0;
      socket.on('close', () => { record.replyClosed = true; });
    }
    if (script.stall) {
      response.flushHeaders();
      return;
    }
    const chunk = Buffer.alloc(64 * 1024, 0x61);
    chunk[0] = 0x22;
    let sent = 0;
    if (script.trickleMs !== undefined) {
      // One byte at a time, each after a pause of that many ms, for as long as the client stays.
      const trickle = () => {
        if (sent >= size || socket.destroyed) return;
        const at = sent === 0 ? 0 : 1; // the opening quote, then the string's letters
        response.write(chunk.subarray(at, at + 1));
        sent += 1;
        if (record) record.replyBytes = sent;
        if (sent < size) setTimeout(trickle, Number(script.trickleMs));
        else response.end();
      };
      response.flushHeaders();
      setTimeout(trickle, Number(script.trickleMs));
      return;
    }
    const pump = () => {
      while (sent < size && !socket.destroyed) {
        const piece = chunk.subarray(0, Math.min(chunk.length, size - sent));
        sent += piece.length;
        if (record) record.replyBytes = sent;
        if (!response.write(piece)) {
          response.once('drain', pump);
          return;
        }
      }
      if (!socket.destroyed) response.end();
    };
    pump();
    return;
  }
  if (script.cut) {
    // Promise a longer body than is sent, then drop the connection.
    headers['Content-Length'] = String(payload.length + 1000);
    response.writeHead(status, headers);
    response.write(payload);
    setTimeout(() => socket.destroy(), 50);
    return;
  }
  headers['Content-Length'] = String(payload.length);
  response.writeHead(status, headers);
  response.end(payload);
}

const UPDATES = '/veltrano/updates/macos/';
const PACKAGE_BLOCK = 1024 * 1024;

// {"versionCode", "versionName", "size", "minimumSupportedVersionCode"?: n,
//  "sha256"?: text (announced instead of the real digest), "upperCaseDigest"?: true,
//  "manifest"?: object or raw text
//  (served instead of the generated manifest), "delivery"?: {"length": "none" | n (announced),
//  "bytes": n (sent), "cutAfter": n (connection dropped after n bytes), "stallAfter": n,
//  "piece": n (written n bytes at a time, each after a pause of "pauseMs", default 1)}}
// The package is `size` bytes: one random 1 MiB block repeated, never held whole in memory.
function publishRelease(body) {
  if (body.none === true) {
    state.release = undefined;
    return new Reply(200, { ok: true });
  }
  const size = Number(body.size);
  if (!Number.isSafeInteger(size) || size < 0 || !Number.isSafeInteger(body.versionCode) ||
      typeof body.versionName !== 'string') {
    return fail(400, 'invalid_request');
  }
  const block = crypto.randomBytes(Math.min(PACKAGE_BLOCK, Math.max(size, 1)));
  const hash = crypto.createHash('sha256');
  for (let at = 0; at < size; at += block.length) hash.update(block.subarray(0, Math.min(block.length, size - at)));
  const digest = hash.digest('hex');
  const path = `${UPDATES}files/${body.versionCode}/Veltrano-macos-${body.versionName}.zip`;
  const manifest = {
    versionCode: body.versionCode,
    versionName: body.versionName,
    size,
    sha256: body.sha256 ?? (body.upperCaseDigest ? digest.toUpperCase() : digest),
    downloadUrl: path,
  };
  if (body.minimumSupportedVersionCode !== undefined) {
    manifest.minimumSupportedVersionCode = body.minimumSupportedVersionCode;
  }
  state.release = {
    size, block, path, manifest: body.manifest ?? manifest, delivery: body.delivery || {},
  };
  return new Reply(200, { ok: true, sha256: digest, downloadUrl: path });
}

function servePackage(response, release) {
  const delivery = release.delivery;
  const total = Math.min(delivery.bytes ?? release.size, delivery.cutAfter ?? Infinity,
    delivery.stallAfter ?? Infinity);
  const headers = { 'Content-Type': 'application/zip' };
  if (delivery.length === 'none') {
    headers['Transfer-Encoding'] = 'chunked';
  } else {
    headers['Content-Length'] = String(delivery.length ?? release.size);
  }
  response.writeHead(200, headers);
  response.on('error', () => {});
  let sent = 0;
  const finish = () => {
    if (delivery.cutAfter !== undefined) response.socket.destroy();
    else if (delivery.stallAfter === undefined) response.end();
  };
  const pieceSize = Number(delivery.piece ?? release.block.length);
  const pump = () => {
    if (response.destroyed) return;
    while (sent < total) {
      const at = sent % release.block.length;
      const piece = release.block.subarray(at, at + Math.min(pieceSize, release.block.length - at, total - sent));
      sent += piece.length;
      if (delivery.piece !== undefined) {
        // Paced, so that the client reads it in pieces of about this size.
        response.write(piece);
        if (sent < total) return setTimeout(pump, Number(delivery.pauseMs ?? 1));
        break;
      }
      if (!response.write(piece)) {
        response.once('drain', pump);
        return;
      }
    }
    finish();
  };
  // A small package goes out in one write, headers included.
  if (total <= release.block.length && delivery.cutAfter === undefined && delivery.stallAfter === undefined &&
      delivery.piece === undefined) {
    return response.end(release.block.subarray(0, total));
  }
  pump();
}

function serveUpdates(response, method, pathname) {
  const release = state.release;
  if (method === 'GET' && pathname === `${UPDATES}latest.json`) {
    if (!release) {
      response.writeHead(204);
      return response.end();
    }
    const text = typeof release.manifest === 'string' ? release.manifest : JSON.stringify(release.manifest);
    const payload = Buffer.from(text);
    response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': String(payload.length) });
    return response.end(payload);
  }
  if (method === 'GET' && release && pathname === release.path) return servePackage(response, release);
  return send(response, fail(404, 'not_found'));
}

function send(response, reply) {
  const payload = Buffer.from(JSON.stringify(reply.body));
  response.writeHead(reply.status, {
    'Content-Type': 'application/json',
    'Content-Length': String(payload.length),
    ...reply.headers,
  });
  response.end(payload);
}

function control(method, path, body) {
  if (method === 'POST' && path === 'script') {
    state.scripts.push({ ...body });
    return new Reply(200, { ok: true });
  }
  if (method === 'GET' && path === 'requests') return new Reply(200, state.requests);
  if (method === 'GET' && path === 'codes') return new Reply(200, state.codes);
  if (method === 'POST' && path === 'release') return publishRelease(body);
  if (method === 'POST' && path === 'settings') {
    if (body.codeCooldownMs !== undefined) {
      if (!Number.isSafeInteger(body.codeCooldownMs) || body.codeCooldownMs < 0) return fail(400, 'invalid_request');
      state.codeCooldownMs = body.codeCooldownMs;
    }
    return new Reply(200, { ok: true });
  }
  if (method === 'POST' && path === 'reset') {
    state = freshState();
    return new Reply(200, { ok: true });
  }
  if (method === 'POST' && path === 'phone') {
    const account = state.accounts.get(body.account) || findAccount('email', body.account) ||
      findAccount('phone', body.account);
    if (!account || !isText(body.id)) return fail(400, 'invalid_request');
    state.phones.set(body.id, {
      id: body.id, name: body.name || 'iPhone', platform: body.platform || 'ios', account: account.id,
      online: true,
    });
    return new Reply(200, { ok: true });
  }
  if (method === 'POST' && path === 'host') {
    const host = state.hosts.get(body.id);
    if (!host) return fail(404, 'device_not_found');
    if (body.online !== undefined) host.online = body.online;
    if (body.controller !== undefined) host.controller = body.controller || undefined;
    return new Reply(200, { ok: true });
  }
  return fail(404, 'not_found');
}

const server = http.createServer((request, response) => {
  const chunks = [];
  let size = 0;
  request.on('data', (chunk) => {
    size += chunk.length;
    if (size <= MAX_BODY) chunks.push(chunk);
  });
  request.on('end', () => {
    if (size > MAX_BODY) return send(response, fail(413, 'too_large'));
    const text = Buffer.concat(chunks).toString('utf8');
    let pathname;
    try {
      pathname = new URL(request.url, 'http://127.0.0.1').pathname;
    } catch {
      return send(response, fail(400, 'invalid_request', '请求格式不正确。'));
    }
    let body = {};
    if (text.length > 0) {
      try {
        body = JSON.parse(text);
      } catch {
        body = undefined;
      }
    }
    if (pathname.startsWith('/_control/')) {
      return send(response, control(request.method, pathname.slice('/_control/'.length), body || {}));
    }
    if (pathname.startsWith('/veltrano/updates/')) {
      const record = { method: request.method, path: pathname, headers: request.headers, body: text };
      state.requests.push(record);
      const script = takeScript(request.method, pathname);
      if (script) {
        const play = () => playScript(script, response, record);
        return script.delay ? setTimeout(play, Number(script.delay)) : play();
      }
      return serveUpdates(response, request.method, pathname);
    }
    const at = pathname.indexOf(API);
    if (at < 0) return send(response, fail(404, 'not_found'));
    let path;
    try {
      path = decodeURIComponent(pathname.slice(at + API.length));
    } catch {
      // A malformed percent-escape must not bring the whole service down.
      return send(response, fail(400, 'invalid_request', '请求格式不正确。'));
    }
    const record = { method: request.method, path: pathname, headers: request.headers, body: text };
    state.requests.push(record);
    const script = takeScript(request.method, path);
    if (script && script.afterHandling && typeof body === 'object' && body !== null && !Array.isArray(body)) {
      handle(request.method, path, request, body);
    }
    if (script) {
      const play = () => playScript(script, response, record);
      return script.delay ? setTimeout(play, Number(script.delay)) : play();
    }
    if (body === undefined || typeof body !== 'object' || Array.isArray(body) || body === null) {
      return send(response, fail(400, 'invalid_request', '请求格式不正确。'));
    }
    return send(response, handle(request.method, path, request, body));
  });
});

// Connections left open by "never" scripts must not keep the process alive on shutdown.
const sockets = new Set();
server.on('connection', (socket) => {
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
});
function shutdown() {
  for (const socket of sockets) socket.destroy();
  server.close(() => process.exit(0));
}
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
// Tests pass --exit-with-stdin so that the server never outlives them.
if (process.argv.includes('--exit-with-stdin')) {
  process.stdin.on('end', shutdown);
  process.stdin.resume();
}

server.listen(Number(argument('--port', '0')), '127.0.0.1', () => {
  const { port } = server.address();
  console.log(JSON.stringify({ event: 'listening', port, origin: `http://127.0.0.1:${port}` }));
});
