#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// serve-web.mjs [DIR] [--port N]: serves the built web folder (default
// build-web/web) on 127.0.0.1 only and prints the address to open. Port 8000,
// or the next free one, unless --port names one (0: any free port).
//
// Also an ES module: serve(root, {port}) starts the same server for tests.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json', '.json': 'application/json', '.png': 'image/png',
  '.ttf': 'font/ttf', '.ts': 'text/plain; charset=utf-8', '.md': 'text/plain; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};

// Everything is revalidated on every visit: the service worker keeps the
// offline copy, and a new build must reach it at once.
const HEADERS = { 'Cache-Control': 'no-cache', 'X-Content-Type-Options': 'nosniff' };

export async function serve(root, { port = 0, host = '127.0.0.1' } = {}) {
  root = path.resolve(root);
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    } catch {
      response.writeHead(400, HEADERS).end();
      return;
    }
    // A picture shared to the page before its service worker was installed
    // arrives here: the pictures stay on the device, so only the page opens.
    if (request.method === 'POST' && pathname === '/share') {
      request.resume();
      response.writeHead(303, { ...HEADERS, Location: './' }).end();
      return;
    }
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, { ...HEADERS, Allow: 'GET, HEAD' }).end();
      return;
    }
    let file = path.join(root, pathname);
    if (file !== root && !file.startsWith(root + path.sep)) {
      response.writeHead(403, HEADERS).end();
      return;
    }
    fs.stat(file, (error, stat) => {
      if (!error && stat.isDirectory()) file = path.join(file, 'index.html');
      fs.readFile(file, (readError, data) => {
        if (readError) {
          response.writeHead(404, { ...HEADERS, 'Content-Type': 'text/plain; charset=utf-8' }).end('Not found\n');
          return;
        }
        response.writeHead(200, {
          ...HEADERS, 'Content-Type': TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
          'Content-Length': data.length,
        });
        response.end(request.method === 'HEAD' ? undefined : data);
      });
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  return {
    url: `http://${host}:${server.address().port}/`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

async function main(args) {
  let root = 'build-web/web', port = null;
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--port' && i + 1 < args.length) port = Number(args[++i]);
    else if (!args[i].startsWith('-')) root = args[i];
    else {
      console.error('usage: serve-web.mjs [DIR] [--port N]');
      process.exit(2);
    }
  }
  if (!fs.existsSync(path.join(root, 'index.html'))) {
    console.error(`serve-web: ${path.resolve(root)}/index.html is missing: build it with scripts/build-web.sh`);
    process.exit(1);
  }
  if (port !== null && !(Number.isInteger(port) && port >= 0 && port < 65536)) {
    console.error(`serve-web: not a port: ${port}`);
    process.exit(2);
  }
  let server;
  for (let tried = port ?? 8000; !server; ++tried) {
    try {
      server = await serve(root, { port: tried });
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || port !== null || tried >= 8100) throw error;
    }
  }
  console.log(`Velorin is served from ${path.resolve(root)}`);
  console.log(`Open ${server.url} in a browser (Ctrl+C stops the server).`);
  console.log(`The same page as one file, to keep or pass on: ${path.resolve(root, 'velorin.html')}`);
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    console.error(`serve-web: ${error.message}`);
    process.exit(1);
  });
}
