// Development stand-in for the host service's local Codex runtime script (Node.js 18 or newer,
// no packages).
//
//   node codex-local-runtime.mjs --prepare --bin <codex tool> [--home <codex home>]
//
// Makes sure a small app-server stand-in listens on
// <codex home>/app-server-control/app-server-control.sock, starting it once, detached, so that it
// outlives the caller, and prints one JSON object {"socketPath", "codexHome", "running"} on
// standard output. The Codex home is --home, else CODEX_HOME, else ~/.codex. The app-server
// accepts connections and keeps them open; it writes its pid beside the socket and ends by itself
// once its socket file is gone (a test's temporary directory removed).
//
// Tests steer it with the scenario file named by VELTRANO_STANDIN_SCENARIO, key "codexRuntime"
// (all members optional):
//
//   {"codexRuntime": {
//     "serve": true,          start the app-server (false: report one as running, start none)
//     "running": true,        forced "running" in the report
//     "codexHome": "...",     forced "codexHome" in the report
//     "socketPath": "...",    forced "socketPath" in the report
//     "holdFile": "...",      first wait while this file exists, having written
//                             "<pid> <parent pid>" to its path + ".held"
//     "delayMs": 0,           wait this long before answering
//     "exitCode": 0,          exit with this status after printing
//     "output": "..."         print this text instead of the report (garbage)
//   }}

import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

function scenario() {
  const file = process.env.VELTRANO_STANDIN_SCENARIO;
  if (!file)
    return {};
  try {
    const value = JSON.parse(fs.readFileSync(file, 'utf8'));
    const runtime = value && typeof value === 'object' ? value.codexRuntime : undefined;
    return runtime && typeof runtime === 'object' && !Array.isArray(runtime) ? runtime : {};
  } catch {
    return {};
  }
}

function option(args, name) {
  const index = args.indexOf(name);
  return index >= 0 && index + 1 < args.length ? args[index + 1] : undefined;
}

function listening(socketPath) {
  return new Promise((resolve) => {
    const socket = net.connect(socketPath);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function startServer(socketPath) {
  if (await listening(socketPath))
    return true;
  const script = fileURLToPath(import.meta.url);
  const child = spawn(process.execPath, [script, '--serve', socketPath], {
    detached: true,
    stdio: 'ignore',
  });
  child.unref();
  for (let waited = 0; waited < 10000; waited += 50) {
    if (await listening(socketPath))
      return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

function serve(socketPath) {
  const directory = path.dirname(socketPath);
  fs.mkdirSync(directory, { recursive: true, mode: 0o700 });
  try { fs.unlinkSync(socketPath); } catch { /* none left over */ }
  const clients = new Set();
  const server = net.createServer((client) => {
    clients.add(client);
    client.on('error', () => {});
    client.on('close', () => clients.delete(client));
  });
  server.listen(socketPath, () => {
    fs.writeFileSync(path.join(directory, 'app-server-control.pid'), `${process.pid}\n`);
    const identity = fs.statSync(socketPath).ino;
    setInterval(() => {
      let current;
      try { current = fs.statSync(socketPath).ino; } catch { current = undefined; }
      if (current !== identity)
        process.exit(0);
    }, 1000);
  });
  process.on('SIGTERM', () => {
    try { fs.unlinkSync(socketPath); } catch { /* already gone */ }
    process.exit(0);
  });
}

async function prepare(args) {
  const steer = scenario();
  const codexHome = option(args, '--home') ?? process.env.CODEX_HOME ?? path.join(os.homedir(), '.codex');
  const socketPath = path.join(codexHome, 'app-server-control', 'app-server-control.sock');
  if (option(args, '--bin') === undefined) {
    process.stderr.write('--bin is missing\n');
    process.exit(2);
  }
  if (typeof steer.holdFile === 'string' && fs.existsSync(steer.holdFile)) {
    const held = `${steer.holdFile}.held`;
    fs.writeFileSync(`${held}.new`, `${process.pid} ${process.ppid}\n`);
    fs.renameSync(`${held}.new`, held);
    while (fs.existsSync(steer.holdFile))
      await new Promise((resolve) => setTimeout(resolve, 50));
  }
  if (steer.delayMs)
    await new Promise((resolve) => setTimeout(resolve, steer.delayMs));
  const served = steer.serve === false ? true : await startServer(socketPath);
  let running = served;
  if (typeof steer.running === 'boolean')
    running = steer.running;
  const report = {
    socketPath: steer.socketPath ?? socketPath,
    codexHome: steer.codexHome ?? codexHome,
    running,
  };
  process.stdout.write(typeof steer.output === 'string' ? steer.output : `${JSON.stringify(report)}\n`);
  process.exitCode = Number.isInteger(steer.exitCode) ? steer.exitCode : 0;
}

const args = process.argv.slice(2);
if (args[0] === '--serve' && args[1]) {
  serve(args[1]);
} else if (args.includes('--prepare')) {
  await prepare(args);
} else {
  process.stderr.write('usage: codex-local-runtime.mjs --prepare --bin <codex> [--home <home>]\n');
  process.exit(2);
}
