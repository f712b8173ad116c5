'use strict';
// Loaded into the S3 test server before it starts (node --require). The server acknowledges a
// PUT before the object's bytes are in its file and rewrites an object in place, so a read right
// after an acknowledged write can see the old object, an empty one or a part of the new one,
// depending on how busy the machine is. A real store shows an acknowledged write to every later
// read and never a part of one; with this the test server does too: the body goes to a file of
// its own, and only a complete one is renamed over the object before the PUT is answered.
//
// The server also stores a body sent with a streaming signature ("aws-chunked": the bytes in
// frames of "<hex size>;chunk-signature=<sig>\r\n<bytes>\r\n", ending with a frame of size 0)
// as it came, frames and all, where a real store keeps only the bytes. Clients that sign this
// way over plain http (restic's S3 backend among them) could not read back what they stored;
// here the frames are taken off before the object is written.
const { createRequire } = require('module');
const crypto = require('crypto');
const path = require('path');
const { Transform } = require('stream');
const { pipeline } = require('stream/promises');

const serverRequire = createRequire(require('fs').realpathSync(process.argv[1]));
const fs = serverRequire('fs-extra');
const FilesystemStore = serverRequire('../lib/stores/filesystem');

// Takes the frames off an aws-chunked body. The chunk signatures are not checked: the server
// checks no signature of a body either.
class AwsChunkedDecoder extends Transform {
  constructor() {
    super();
    this.pending = Buffer.alloc(0);
    this.remaining = 0;  // body bytes left in the current frame
    this.trailer = 0;    // bytes of the CRLF after the frame's body still to skip
    this.done = false;
  }

  _transform(chunk, encoding, callback) {
    let input = this.pending.length ? Buffer.concat([this.pending, chunk]) : chunk;
    this.pending = Buffer.alloc(0);
    while (input.length && !this.done) {
      if (this.remaining > 0) {
        const take = Math.min(this.remaining, input.length);
        this.push(input.subarray(0, take));
        this.remaining -= take;
        input = input.subarray(take);
        if (this.remaining === 0) this.trailer = 2;
        continue;
      }
      if (this.trailer > 0) {
        const skip = Math.min(this.trailer, input.length);
        this.trailer -= skip;
        input = input.subarray(skip);
        continue;
      }
      const lineEnd = input.indexOf('\r\n');
      if (lineEnd < 0) {
        if (input.length > 4096) return callback(new Error('aws-chunked frame header too long'));
        this.pending = Buffer.from(input);
        break;
      }
      const header = input.subarray(0, lineEnd).toString('latin1');
      const size = parseInt(header.split(';')[0], 16);
      if (!Number.isFinite(size) || size < 0) return callback(new Error('bad aws-chunked frame header'));
      input = input.subarray(lineEnd + 2);
      if (size === 0) this.done = true;
      else this.remaining = size;
    }
    callback();
  }

  _flush(callback) {
    callback(this.done ? null : new Error('aws-chunked body ended early'));
  }
}

function isAwsChunked(content) {
  const headers = content && content.headers;
  return Boolean(headers) && String(headers['x-amz-content-sha256'] || '').startsWith('STREAMING-');
}

FilesystemStore.prototype.putObject = async function putObject(object) {
  const objectPath = this.getResourcePath(object.bucket, object.key, 'object');
  await fs.mkdirp(path.dirname(objectPath));
  // Not a name the store lists: it lists only files ending in its object suffix.
  const incoming = `${objectPath}.incoming-${crypto.randomBytes(8).toString('hex')}`;
  const md5Context = crypto.createHash('md5');
  let size = 0;
  try {
    if (Buffer.isBuffer(object.content)) {
      await fs.writeFile(incoming, object.content);
      md5Context.update(object.content);
      size = object.content.length;
    } else {
      const counter = new Transform({
        transform(chunk, encoding, callback) {
          md5Context.update(chunk, encoding);
          size += chunk.length;
          callback(null, chunk);
        },
      });
      if (isAwsChunked(object.content)) {
        const encoding = String(object.metadata['content-encoding'] || '')
          .split(',')
          .map(part => part.trim())
          .filter(part => part && part !== 'aws-chunked');
        if (encoding.length) object.metadata['content-encoding'] = encoding.join(',');
        else delete object.metadata['content-encoding'];
        await pipeline(object.content, new AwsChunkedDecoder(), counter, fs.createWriteStream(incoming));
      } else {
        await pipeline(object.content, counter, fs.createWriteStream(incoming));
      }
    }
    const md5 = md5Context.digest('hex');
    await this.putMetadata(object.bucket, object.key, object.metadata, md5);
    await fs.rename(incoming, objectPath);
    return { size, md5 };
  } catch (err) {
    await fs.remove(incoming).catch(() => {});
    throw err;
  }
};
