// Serves the built front end (the same files the program embeds) on 127.0.0.1 with an
// ephemeral port; module scripts do not load from file:// pages.
import { createServer, type Server } from 'node:http';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

/** The folder of the build under test: MURMO_FRONTEND_DIST_DIR, else frontend/dist. */
export function distDir(): string {
  const fromEnv = process.env.MURMO_FRONTEND_DIST_DIR;
  const dir = fromEnv ? path.resolve(fromEnv) : fileURLToPath(new URL('../../dist', import.meta.url));
  if (!existsSync(path.join(dir, 'index.html'))) {
    throw new Error(`no front-end build in ${dir}: run scripts/test-frontend (or npm run build)`);
  }
  return dir;
}

export interface StaticServer {
  url: string;
  close: () => Promise<void>;
}

export async function serveDist(root: string = distDir()): Promise<StaticServer> {
  const server: Server = createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    const relative = pathname === '/' ? 'index.html' : pathname.replace(/^\/+/, '');
    const file = path.resolve(root, relative);
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'content-type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('server has no port');
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
