// Builds the component mount page (mount/) once, next to the page under test, and again only
// when the front end's sources or the mount page changed.
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { build } from 'vite';
import { distDir } from './server';

const mountDir = fileURLToPath(new URL('./mount/', import.meta.url));
const sourceDir = fileURLToPath(new URL('../../src/', import.meta.url));

function newestMtime(dir: string): number {
  let newest = 0;
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    newest = Math.max(newest, entry.isDirectory() ? newestMtime(full) : statSync(full).mtimeMs);
  }
  return newest;
}

export async function buildMountPage(): Promise<string> {
  const outDir = path.join(path.dirname(distDir()), 'frontend-mount-dist');
  const built = path.join(outDir, 'index.html');
  const stale =
    !existsSync(built) || statSync(built).mtimeMs < Math.max(newestMtime(mountDir), newestMtime(sourceDir));
  if (stale) {
    await build({
      configFile: false,
      root: mountDir,
      logLevel: 'warn',
      plugins: [react(), tailwindcss()],
      build: { outDir, emptyOutDir: true, reportCompressedSize: false },
    });
  }
  return outDir;
}
