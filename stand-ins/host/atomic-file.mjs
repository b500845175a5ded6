// Writes a whole file so that readers see the old or the new content, never a part: a private
// temporary file beside the target, flushed, then renamed over it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

// `beforeRename`, when given, runs once the temporary file is complete, before it is renamed.
export function writeAtomically(file, text, beforeRename) {
  const temporary = path.join(path.dirname(file), `.${crypto.randomUUID()}.tmp`);
  try {
    const fd = fs.openSync(temporary, 'wx', 0o600);
    try {
      fs.writeSync(fd, text);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    beforeRename?.();
    fs.renameSync(temporary, file);
  } catch (error) {
    try {
      fs.unlinkSync(temporary);
    } catch {
      // never created
    }
    throw error;
  }
}
