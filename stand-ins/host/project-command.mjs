// Development stand-in for the host service's project command (Node.js 18 or newer, no packages).
//
//   node project-command.mjs --config <path of config.json> list
//   node project-command.mjs --config <path of config.json> add <folder>
//   node project-command.mjs --config <path of config.json> remove <project id>
//
// Keeps the projects in projects.json beside config.json. Every request prints the complete list
// after it, {"projects": [{"id", "name", "path", "available"}]}, and exits 0; a failure prints one
// sentence for the user on standard error and exits 1.
//
// A scenario file named by VELTRANO_STANDIN_SCENARIO may replace the whole outcome:
//   {"projectCommand": {"stdout": "...", "stderr": "...", "exitCode": n}}

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { writeAtomically } from './atomic-file.mjs';

class Failure extends Error {}

function fail(message) {
  throw new Failure(message);
}

function scriptedOutcome() {
  const file = process.env.VELTRANO_STANDIN_SCENARIO;
  if (!file)
    return null;
  try {
    const scenario = JSON.parse(fs.readFileSync(file, 'utf8'));
    return scenario?.projectCommand ?? null;
  } catch {
    return null;
  }
}

function isDirectory(folder) {
  try {
    return fs.statSync(folder).isDirectory();
  } catch {
    return false;
  }
}

function loadProjects(file) {
  let stored;
  try {
    stored = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    if (error.code === 'ENOENT')
      return [];
    fail('无法读取项目列表。');
  }
  const projects = Array.isArray(stored?.projects) ? stored.projects : [];
  return projects.filter((p) => typeof p?.id === 'string' && typeof p?.name === 'string'
                                && typeof p?.path === 'string');
}

function run(argv) {
  if (argv[0] !== '--config' || argv.length < 3)
    fail('用法：project-command.mjs --config <路径> list|add <文件夹>|remove <项目>');
  const configPath = argv[1];
  try {
    JSON.parse(fs.readFileSync(configPath, 'utf8'));
  } catch {
    fail('无法读取 Veltrano 配置文件。');
  }
  const store = path.join(path.dirname(configPath), 'projects.json');
  let projects = loadProjects(store);
  const [command, argument] = argv.slice(2);
  let changed = false;

  switch (command) {
  case 'list':
    break;
  case 'add': {
    if (typeof argument !== 'string' || !path.isAbsolute(argument))
      fail('项目文件夹必须是完整路径。');
    const folder = path.resolve(argument);
    if (!isDirectory(folder))
      fail('找不到这个文件夹。');
    if (!projects.some((p) => p.path === folder)) {
      projects.push({ id: crypto.randomUUID(), name: path.basename(folder) || folder, path: folder });
      changed = true;
    }
    break;
  }
  case 'remove': {
    const remaining = projects.filter((p) => p.id !== argument);
    if (remaining.length === projects.length)
      fail('找不到这个项目。');
    projects = remaining;
    changed = true;
    break;
  }
  default:
    fail(`不支持的项目命令：${command}`);
  }

  if (changed)
    writeAtomically(store, `${JSON.stringify({ projects }, null, 2)}\n`);
  const reply = projects.map((p) => ({ ...p, available: isDirectory(p.path) }));
  return `${JSON.stringify({ projects: reply })}\n`;
}

const scripted = scriptedOutcome();
if (scripted) {
  if (typeof scripted.stdout === 'string')
    fs.writeSync(1, scripted.stdout);
  if (typeof scripted.stderr === 'string')
    fs.writeSync(2, scripted.stderr);
  process.exit(Number.isInteger(scripted.exitCode) ? scripted.exitCode : 0);
}

try {
  fs.writeSync(1, run(process.argv.slice(2)));
  process.exit(0);
} catch (error) {
  fs.writeSync(2, `${error instanceof Failure ? error.message : `无法更新项目列表：${error.message}`}\n`);
  process.exit(1);
}
