// Development stand-in for the host service's DeepSeek script (Node.js 18 or newer, no packages).
//
//   node deepseek-cli.mjs update-desktop-plugin --home <home> --state-dir <data directory>
//   node deepseek-cli.mjs terminal --home <home> --cwd <folder> --state-dir <data directory>
//   node deepseek-cli.mjs acp --dsh <tool> --home <home> --state-dir <data directory> [--mobile-approvals]
//
// "update-desktop-plugin" prints one object {"state": "current"} and exits 0. "terminal" and "acp"
// print what they were given as one JSON line and stay running (the terminal echoes each input
// line after a prompt) until their input ends or a signal ends them. Nothing touches files
// outside the given folders.
//
// A scenario file named by VELTRANO_STANDIN_SCENARIO steers the update with its key
// "deepseekCli":
//
//   "deepseekCli": {
//     "log": "<path>",          each run appends {"command", "arguments", "dshHome", "pid"} as a line
//     "update": {
//       "state": "current",     the state answered: "current", "updated", "deferred" or "setup"
//       "raw": "text",          printed instead of the answer, byte for byte
//       "exitCode": 0,          exit status after answering
//       "never": false          never answer (until terminated)
//     }
//   }

import fs from 'node:fs';
import readline from 'node:readline';

function scenario() {
  const file = process.env.VELTRANO_STANDIN_SCENARIO;
  if (!file)
    return {};
  try {
    const value = JSON.parse(fs.readFileSync(file, 'utf8'))?.deepseekCli;
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

function option(args, name) {
  const index = args.indexOf(name);
  return index >= 0 && index + 1 < args.length ? args[index + 1] : null;
}

const [command, ...args] = process.argv.slice(2);
const steering = scenario();
if (typeof steering.log === 'string')
  fs.appendFileSync(steering.log, `${JSON.stringify({ command, arguments: args, dshHome: process.env.DSH_HOME ?? null, pid: process.pid })}\n`);

function stayRunning() {
  setInterval(() => {}, 1 << 30);
}

if (command === 'update-desktop-plugin') {
  if (!option(args, '--home') || !option(args, '--state-dir')) {
    process.stderr.write('deepseek-cli: --home and --state-dir are required\n');
    process.exit(64);
  }
  const update = steering.update && typeof steering.update === 'object' ? steering.update : {};
  if (update.never) {
    stayRunning();
  } else {
    const text = typeof update.raw === 'string' ? update.raw : `${JSON.stringify({ state: update.state ?? 'current' })}\n`;
    process.stdout.write(text, () => process.exit(Number.isInteger(update.exitCode) ? update.exitCode : 0));
  }
} else if (command === 'terminal' || command === 'acp') {
  const given = {
    command,
    home: option(args, '--home'),
    stateDir: option(args, '--state-dir'),
    cwd: option(args, '--cwd'),
    dsh: option(args, '--dsh'),
    mobileApprovals: args.includes('--mobile-approvals'),
  };
  process.stdout.write(`${JSON.stringify(given)}\n`);
  const lines = readline.createInterface({ input: process.stdin });
  if (command === 'terminal')
    process.stdout.write('dsh> ');
  lines.on('line', (line) => {
    if (command === 'terminal')
      process.stdout.write(`${line}\ndsh> `);
  });
  lines.on('close', () => process.exit(0));
} else {
  process.stderr.write(`deepseek-cli: unknown command ${JSON.stringify(command)}\n`);
  process.exit(64);
}
