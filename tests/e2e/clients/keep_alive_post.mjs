// A real keep-alive client: a POST with the largest body the server takes,
// then a GET, over and over on one connection. Prints one line per answer
// (method, status, body length), or the error that came instead, and at the
// end the number of connections used.
//
//   node keep_alive_post.mjs ROUNDS
import http from 'node:http';

const rounds = Number(process.argv[2]);
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const body = Buffer.alloc(4194304, 'b');
// By local port: a request that waited for the connection to come free is
// not marked as reusing it.
const connections = new Set();

function ask(method, data) {
  return new Promise((resolve, reject) => {
    const headers = data ? { 'Content-Length': data.length } : {};
    const req = http.request(
      { host: '127.0.0.1', port: 3333, path: '/favicon.ico', method, agent, headers },
      (res) => {
        let length = 0;
        res.on('data', (chunk) => { length += chunk.length; });
        res.on('end', () => {
          connections.add(req.socket.localPort);
          resolve(`${method} ${res.statusCode} ${length}`);
        });
      });
    req.on('error', reject);
    req.end(data);
  });
}

try {
  for (let i = 0; i < rounds; ++i) {
    console.log(await ask('POST', body));
    console.log(await ask('GET'));
  }
  console.log(`connections: ${connections.size}`);
} catch (e) {
  console.log(`error: ${e.code ?? e.message}`);
  process.exitCode = 1;
}
agent.destroy();
