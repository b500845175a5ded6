// Development stand-in for the Veltrano host service (Node.js 18 or newer, no packages).
//
//   node main.mjs --config <path of config.json> --desktop-control
//
// Reads config.json, answers every control request on standard input with one reply line
// {"id", "ok"} on standard output, keeps status.json (beside config.json) current, writes its
// diagnostics to standard error and exits after "stop". Commands: "stop", "reloadCodex",
// "reloadDeepSeek" (both read config.json again), "checkOptionalAgent" {"id": "antigravity" or
// "workbuddy"}; anything else is answered with "ok": false. Without a scenario it behaves like a
// healthy service: "starting", then "online" with the three built-in agents ready. Each control
// request it takes is logged as `received "<command>"` before it is answered, so that tests can
// wait for it.
//
// Tests steer it with a scenario: VELTRANO_STANDIN_SCENARIO names a JSON file whose keys are
// all optional:
//
//   {
//     "commands": {                      per control command:
//       "<command>": {
//         "reply": "ok" | "false" | "never",   forced answer (default: the service's own)
//         "delayMs": 0,                  wait this long before answering
//         "before": "text",              raw text written to standard output before the reply
//         "beforeRepeat": 1,             how many times "before" is written
//         "beforeBase64": "...",         raw bytes written before the reply (binary garbage)
//         "duplicate": false,            write the reply line twice
//         "exitCode": n                  exit with n right after answering ("never": after the
//                                        delay); "stop" answered "ok" exits with 0 by default,
//                                        otherwise it leaves the service running
//       }
//     },
//     "crash": {"afterMs": t, "exitCode": n}      exit with n t ms after the start, or
//     "crash": {"afterMs": t, "signal": "SIGKILL"} die by that signal
//     "ignoreSigterm": false,            keep running on SIGTERM (otherwise it ends on SIGTERM
//                                        once what it is doing is done, by that signal)
//     "statusWriteGate": "<path>",       hold every write of status.json between its temporary
//                                        file and the rename, blocking, until that file exists;
//                                        logged as "status.json waits for its gate"
//     "closeStdoutAfterMs": t,           close standard output t ms after the start, keep running
//     "exitOnInputEnd": true,            exit 0 when standard input ends (false: keep running)
//     "status": [                        status.json contents, each written t ms after the start
//       {"afterMs": t, "status": {...}}  a status object (every field of the status file), or
//       {"afterMs": t, "text": "..."}    raw file contents (a half-written or foreign file)
//     ],
//     "configError": {"message": "...", "exitCode": 1}   status and exit when config.json is bad
//   }
//
// project-command.mjs reads the same file for its own key "projectCommand".
//
// The Claude Code commands run once and exit, as the real host script does:
//
//   node main.mjs --config <path> --status-claude [--claude-project <folder>]
//   node main.mjs --config <path> --setup-claude | --upgrade-claude
//
// Each prints one object {"status", "account", "projectPlugin"} on standard output and exits 0;
// without a scenario Claude Code is ready and signed in, and a given project has the plug-in
// "ready". The scenario's key "claude" steers them, per command ("status", "setup", "upgrade"):
//
//   "claude": {
//     "log": "<path>",                  each run appends {"command", "arguments", "pid"} as a line
//     "<command>": {
//       "reply": {...},                 the object printed (any JSON value, written as given)
//       "raw": "text",                  printed instead of a reply, byte for byte
//       "delayMs": 0,                   wait this long before answering
//       "never": false,                 never answer (until terminated)
//       "ignoreSigterm": false,         keep running on SIGTERM
//       "exitCode": 0,                  exit status after answering
//       "signal": "SIGKILL"             die by that signal instead of exiting
//     }
//   }

import fs from 'node:fs';
import path from 'node:path';

import { writeAtomically } from './atomic-file.mjs';

const builtInAgents = [
  { id: 'codex', name: 'Codex', status: 'ready' },
  { id: 'claude', name: 'Claude Code', status: 'ready' },
  { id: 'deepseek', name: 'DeepSeek Harness', status: 'ready' },
];
const optionalAgents = new Set(['antigravity', 'workbuddy']);
const maxRequestLine = 1024 * 1024;

let stdoutOpen = true;

function log(message) {
  try {
    fs.writeSync(2, `[host] ${message}\n`);
  } catch {
    // nowhere left to report to
  }
}

function writeOut(bytes) {
  if (!stdoutOpen)
    return;
  const buffer = Buffer.isBuffer(bytes) ? bytes : Buffer.from(bytes, 'utf8');
  let offset = 0;
  while (offset < buffer.length) {
    try {
      offset += fs.writeSync(1, buffer, offset, buffer.length - offset);
    } catch (error) {
      if (error.code === 'EAGAIN')
        continue;
      log(`standard output failed: ${error.code}`);
      stdoutOpen = false;
      return;
    }
  }
}

function exit(code) {
  log(`exiting with ${code}`);
  process.exit(code);
}

function loadScenario() {
  const file = process.env.VELTRANO_STANDIN_SCENARIO;
  if (!file)
    return {};
  try {
    const scenario = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (scenario && typeof scenario === 'object' && !Array.isArray(scenario))
      return scenario;
    log('scenario is not a JSON object; ignored');
  } catch (error) {
    log(`scenario unreadable: ${error.message}`);
  }
  return {};
}

function writeFileLogged(file, text, beforeRename) {
  try {
    writeAtomically(file, text, beforeRename);
  } catch (error) {
    log(`cannot write ${path.basename(file)}: ${error.message}`);
  }
}

function readConfiguration(configPath) {
  const text = fs.readFileSync(configPath, 'utf8');
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    // V8's own message quotes the text around the fault, and config.json holds the host key
    // and token: say only that it is not JSON.
    throw new Error('not valid JSON');
  }
  if (!value || typeof value !== 'object' || Array.isArray(value))
    throw new Error('not a JSON object');
  return value;
}

function parseArguments(argv) {
  const options = { config: null, modes: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--config' && i + 1 < argv.length)
      options.config = argv[++i];
    else
      options.modes.push(argv[i]);
  }
  return options;
}

// Blocks the whole process, signal listeners included, until `gate` exists.
function waitForGate(gate, what) {
  if (fs.existsSync(gate))
    return;
  log(`${what} waits for its gate`);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  while (!fs.existsSync(gate))
    Atomics.wait(pause, 0, 0, 10);
}

function runDesktopControl(configPath, scenario) {
  const statusPath = path.join(path.dirname(configPath), 'status.json');
  const gate = typeof scenario.statusWriteGate === 'string' ? scenario.statusWriteGate : null;
  const beforeStatusRename = gate ? () => waitForGate(gate, 'status.json') : undefined;
  const writeStatus = (status) =>
    writeFileLogged(statusPath, `${JSON.stringify(status, null, 2)}\n`, beforeStatusRename);

  try {
    readConfiguration(configPath);
  } catch (error) {
    const failure = scenario.configError ?? {};
    log(`config.json unreadable: ${error.message}`);
    writeStatus({ state: 'error', message: failure.message ?? '无法读取 Veltrano 配置文件。' });
    exit(Number.isInteger(failure.exitCode) ? failure.exitCode : 1);
    return;
  }
  log('started');

  if (scenario.ignoreSigterm) {
    process.on('SIGTERM', () => log('SIGTERM ignored'));
  } else {
    // As the real service: a write under way is finished first, then it ends by the signal.
    process.once('SIGTERM', () => {
      log('SIGTERM: ending');
      process.kill(process.pid, 'SIGTERM');
    });
  }

  const timers = [];
  const after = (ms, action) => timers.push(setTimeout(action, Math.max(0, Number(ms) || 0)));

  const statuses = Array.isArray(scenario.status)
    ? scenario.status
    : [{ afterMs: 0, status: { state: 'starting' } },
       { afterMs: 50, status: { state: 'online', agents: builtInAgents } }];
  for (const entry of statuses) {
    after(entry.afterMs, () => {
      if (typeof entry.text === 'string')
        writeFileLogged(statusPath, entry.text, beforeStatusRename);
      else
        writeStatus(entry.status ?? {});
    });
  }

  const crash = scenario.crash;
  if (crash && typeof crash === 'object') {
    after(crash.afterMs, () => {
      if (typeof crash.signal === 'string') {
        log(`killing myself with ${crash.signal}`);
        process.kill(process.pid, crash.signal);
      } else {
        exit(Number.isInteger(crash.exitCode) ? crash.exitCode : 1);
      }
    });
  }

  if (Number.isFinite(scenario.closeStdoutAfterMs)) {
    after(scenario.closeStdoutAfterMs, () => {
      log('closing standard output');
      stdoutOpen = false;
      fs.closeSync(1);
    });
  }

  // What the service itself answers, before a scenario has its say.
  const naturalAnswer = (command, params) => {
    switch (command) {
    case 'stop':
      return true;
    case 'reloadCodex':
    case 'reloadDeepSeek':
      try {
        readConfiguration(configPath);
        return true;
      } catch (error) {
        log(`${command}: config.json unreadable: ${error.message}`);
        return false;
      }
    case 'checkOptionalAgent':
      return optionalAgents.has(params?.id);
    default:
      log(`unknown command ${JSON.stringify(command)}`);
      return false;
    }
  };

  const answer = (request) => {
    const { id, command, params } = request;
    log(`received ${JSON.stringify(command)}`);
    const behaviour = scenario.commands?.[command] ?? {};
    let ok = naturalAnswer(command, params);
    if (behaviour.reply === 'ok')
      ok = true;
    else if (behaviour.reply === 'false')
      ok = false;
    const respond = () => {
      if (behaviour.reply !== 'never') {
        if (typeof behaviour.before === 'string') {
          const times = Number.isInteger(behaviour.beforeRepeat) ? behaviour.beforeRepeat : 1;
          writeOut(behaviour.before.repeat(Math.max(0, times)));
        }
        if (typeof behaviour.beforeBase64 === 'string')
          writeOut(Buffer.from(behaviour.beforeBase64, 'base64'));
        const line = `${JSON.stringify({ id, ok })}\n`;
        writeOut(behaviour.duplicate ? line + line : line);
      }
      if (Number.isInteger(behaviour.exitCode))
        exit(behaviour.exitCode);
      else if (command === 'stop' && ok && behaviour.reply !== 'never')
        exit(0);
    };
    const delay = Number(behaviour.delayMs) || 0;
    if (delay > 0)
      after(delay, respond);
    else
      respond();
  };

  const handleLine = (line) => {
    let request;
    try {
      request = JSON.parse(line);
    } catch {
      log('dropped a request line that is not JSON');
      return;
    }
    if (!request || typeof request !== 'object' || typeof request.id !== 'string') {
      log('dropped a request without an id');
      return;
    }
    const paramsValid = request.params === undefined
      || (request.params && typeof request.params === 'object' && !Array.isArray(request.params)
          && Object.values(request.params).every((value) => typeof value === 'string'));
    if (typeof request.command !== 'string' || !paramsValid) {
      writeOut(`${JSON.stringify({ id: request.id, ok: false })}\n`);
      return;
    }
    // Tests wait for this line rather than for time to pass.
    log(`received ${request.command}`);
    answer(request);
  };

  let pending = Buffer.alloc(0);
  process.stdin.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    let end;
    while ((end = pending.indexOf(0x0a)) >= 0) {
      const line = pending.subarray(0, end).toString('utf8');
      pending = pending.subarray(end + 1);
      handleLine(line);
    }
    if (pending.length > maxRequestLine) {
      log('dropped an over-long request line');
      pending = Buffer.alloc(0);
    }
  });
  process.stdin.on('end', () => {
    if (scenario.exitOnInputEnd === false) {
      log('standard input ended; staying');
      setInterval(() => {}, 1 << 30);
      return;
    }
    log('standard input ended');
    exit(0);
  });
  process.stdin.on('error', (error) => log(`standard input failed: ${error.code}`));
}

const claudeCommands = {
  '--status-claude': 'status',
  '--setup-claude': 'setup',
  '--upgrade-claude': 'upgrade',
};

function runClaudeCommand(command, project, scenario) {
  const claude = scenario.claude && typeof scenario.claude === 'object' ? scenario.claude : {};
  if (typeof claude.log === 'string') {
    try {
      fs.appendFileSync(claude.log,
        `${JSON.stringify({ command, arguments: process.argv.slice(2), pid: process.pid })}\n`);
    } catch (error) {
      log(`cannot append to the Claude log: ${error.code}`);
    }
  }
  const behaviour = claude[command] && typeof claude[command] === 'object' ? claude[command] : {};
  if (behaviour.ignoreSigterm)
    process.on('SIGTERM', () => log('SIGTERM ignored'));
  const respond = () => {
    if (typeof behaviour.raw === 'string') {
      writeOut(behaviour.raw);
    } else {
      const reply = 'reply' in behaviour
        ? behaviour.reply
        : { status: 'ready', account: 'signedIn', ...(project !== null ? { projectPlugin: 'ready' } : {}) };
      writeOut(`${JSON.stringify(reply)}\n`);
    }
    if (typeof behaviour.signal === 'string') {
      log(`killing myself with ${behaviour.signal}`);
      process.kill(process.pid, behaviour.signal);
      return;
    }
    exit(Number.isInteger(behaviour.exitCode) ? behaviour.exitCode : 0);
  };
  log(`claude ${command}`);
  if (behaviour.never) {
    setInterval(() => {}, 1 << 30);
    return;
  }
  const delay = Number(behaviour.delayMs) || 0;
  if (delay > 0)
    setTimeout(respond, delay);
  else
    respond();
}

const options = parseArguments(process.argv.slice(2));
if (!options.config) {
  log('usage: main.mjs --config <path> --desktop-control | --status-claude | --setup-claude | --upgrade-claude');
  process.exit(2);
}
const claudeCommand = claudeCommands[options.modes[0]];
if (options.modes.length === 1 && options.modes[0] === '--desktop-control') {
  runDesktopControl(options.config, loadScenario());
} else if (claudeCommand && options.modes.length === 1) {
  runClaudeCommand(claudeCommand, null, loadScenario());
} else if (claudeCommand && options.modes.length === 3 && options.modes[1] === '--claude-project') {
  runClaudeCommand(claudeCommand, options.modes[2], loadScenario());
} else {
  log(`unsupported mode: ${options.modes.join(' ')}`);
  process.exit(2);
}
