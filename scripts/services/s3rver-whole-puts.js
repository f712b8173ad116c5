'use strict';
// Loaded into the S3 test server before it starts (node --require). The server acknowledges a
// PUT before the object's bytes are in its file and rewrites an object in place, so a read right
// after an acknowledged write can see the old object, an empty one or a part of the new one,
// depending on how busy the machine is. A real store shows an acknowledged write to every later
// read and never a part of one; with this the test server does too: the body goes to a file of
// its own, and only a complete one is renamed over the object before the PUT is answered.
const { createRequire } = require('module');
const crypto = require('crypto');
const path = require('path');
const { Transform } = require('stream');
const { pipeline } = require('stream/promises');

const serverRequire = createRequire(require('fs').realpathSync(process.argv[1]));
const fs = serverRequire('fs-extra');
const FilesystemStore = serverRequire('../lib/stores/filesystem');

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
      await pipeline(object.content, counter, fs.createWriteStream(incoming));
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
