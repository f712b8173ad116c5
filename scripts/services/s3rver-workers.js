'use strict';
// Runs the S3 test server in several processes that share its port and its data folder, as a
// real store serves requests side by side; one process handles one request at a time, and a
// client that sends many small objects finds it its limit on a busy machine.
//   node s3rver-workers.js COUNT S3RVER_BIN S3RVER_ARGUMENTS...
// Each worker is the server's own program with the node options in VAEL_S3RVER_NODE_OPTIONS.
// The server keeps nothing in memory between requests (its continuation tokens carry their own
// position), so any worker can answer any request. Ending this process ends the workers.
const cluster = require('cluster');
const fs = require('fs');

const [count, bin, ...args] = process.argv.slice(2);
const workers = Math.max(1, Number(count) || 1);
process.env.NODE_OPTIONS = process.env.VAEL_S3RVER_NODE_OPTIONS || '';
cluster.setupPrimary({ exec: fs.realpathSync(bin), args, execArgv: [] });

let stopping = false;
const stop = () => {
  stopping = true;
  for (const worker of Object.values(cluster.workers)) worker.process.kill('SIGTERM');
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A worker that dies takes the server down with it: a test must not pass on half a server.
cluster.on('exit', () => {
  if (!stopping) stop();
});
for (let i = 0; i < workers; ++i) cluster.fork();
