// Fake DeepSeek Harness `dsh` for tests (Node.js 18 or newer, no packages). Tests run it through
// a small `dsh` shell script that execs Node with this file, so the process keeps its pid.
//
//   dsh plugin --profile <id> add --offline <archive.tgz>
//   dsh plugin --profile <id> remove <package>
//
// It edits the profile's package.json and node_modules the way the real tool does: add records
// the dependency "file:<archive>", lists the package in dsh.profile.bundles and unpacks the
// archive's "package/" folder into node_modules/<name>; remove undoes all three. The profile is
// $DSH_HOME/profiles/<id> ($HOME/.dsh without DSH_HOME). Steered by the environment:
//
//   FAKE_DSH_LOG       append one JSON line per run:
//                      {"argv": [...], "dshHome": value or null, "pid": n, "nice": its niceness}
//   FAKE_DSH_EXIT      exit with this code instead of doing the work (default 0: do it)
//   FAKE_DSH_DELAY_MS  wait this long first
//   FAKE_DSH_HANG      "1": after logging, never exit (until a signal ends it)
//   FAKE_DSH_GATE      a path: after logging, wait until that file exists, then go on
//   FAKE_DSH_SIGNAL    a signal name: die by it instead of doing the work
//   FAKE_DSH_NO_LIST   "1": add records the dependency but does not list the package

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const argv = process.argv.slice(2);
const env = process.env;

if (env.FAKE_DSH_LOG)
  fs.appendFileSync(env.FAKE_DSH_LOG, `${JSON.stringify({ argv, dshHome: env.DSH_HOME ?? null, pid: process.pid, nice: os.getPriority() })}\n`);

function fail(message, code = 64) {
  process.stderr.write(`fake dsh: ${message}\n`);
  process.exit(code);
}

// The regular files of a ustar archive, without their leading "package/".
function unpack(archive) {
  const bytes = zlib.gunzipSync(fs.readFileSync(archive));
  const files = [];
  for (let offset = 0; offset + 512 <= bytes.length;) {
    const header = bytes.subarray(offset, offset + 512);
    if (header.every((byte) => byte === 0))
      break;
    const text = (start, length) => header.subarray(start, start + length).toString('utf8').replace(/\0.*$/s, '');
    const prefix = text(345, 155);
    const name = prefix ? `${prefix}/${text(0, 100)}` : text(0, 100);
    const size = parseInt(text(124, 12).trim() || '0', 8);
    const type = text(156, 1) || '0';
    const body = bytes.subarray(offset + 512, offset + 512 + size);
    if (type === '0' && name.startsWith('package/'))
      files.push({ name: name.slice('package/'.length), body });
    offset += 512 + Math.ceil(size / 512) * 512;
  }
  return files;
}

function work() {
  if (argv[0] !== 'plugin' || argv[1] !== '--profile' || !argv[2])
    fail(`unexpected arguments ${JSON.stringify(argv)}`);
  const home = env.DSH_HOME ?? path.join(os.homedir(), '.dsh');
  const profile = path.join(home, 'profiles', argv[2]);
  const manifestPath = path.join(profile, 'package.json');
  let manifest = {};
  try {
    manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  } catch {
    manifest = {};
  }
  manifest.dependencies ??= {};
  manifest.dsh ??= {};
  manifest.dsh.profile ??= {};
  const bundles = new Set(manifest.dsh.profile.bundles ?? []);

  const [action, ...rest] = argv.slice(3);
  if (action === 'add') {
    const archive = rest.find((argument) => !argument.startsWith('--'));
    if (!archive)
      fail('add needs an archive');
    const files = unpack(archive);
    const name = JSON.parse(files.find((file) => file.name === 'package.json').body.toString('utf8')).name;
    const folder = path.join(profile, 'node_modules', name);
    fs.rmSync(folder, { recursive: true, force: true });
    for (const file of files) {
      fs.mkdirSync(path.dirname(path.join(folder, file.name)), { recursive: true });
      fs.writeFileSync(path.join(folder, file.name), file.body);
    }
    manifest.dependencies[name] = `file:${archive}`;
    if (env.FAKE_DSH_NO_LIST !== '1')
      bundles.add(name);
  } else if (action === 'remove') {
    const name = rest[0];
    if (!name)
      fail('remove needs a package');
    delete manifest.dependencies[name];
    bundles.delete(name);
    fs.rmSync(path.join(profile, 'node_modules', name), { recursive: true, force: true });
  } else {
    fail(`unknown plugin action ${JSON.stringify(action)}`);
  }
  manifest.dsh.profile.bundles = [...bundles];
  fs.mkdirSync(profile, { recursive: true });
  fs.writeFileSync(manifestPath, `${JSON.stringify(manifest, null, 2)}\n`);
}

function finish() {
  if (env.FAKE_DSH_GATE && !fs.existsSync(env.FAKE_DSH_GATE)) {
    setTimeout(finish, 20);
    return;
  }
  if (env.FAKE_DSH_HANG === '1') {
    setInterval(() => {}, 1 << 30);
    return;
  }
  if (env.FAKE_DSH_SIGNAL) {
    process.kill(process.pid, env.FAKE_DSH_SIGNAL);
    return;
  }
  const code = Number.parseInt(env.FAKE_DSH_EXIT ?? '0', 10) || 0;
  if (code !== 0)
    process.exit(code);
  work();
}

const delay = Number(env.FAKE_DSH_DELAY_MS) || 0;
if (delay > 0)
  setTimeout(finish, delay);
else
  finish();
