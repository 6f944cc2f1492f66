// A minisign key pair and signatures in the minisign tool's own formats, made with Node's
// Ed25519 and BLAKE2b-512, for the update test. The key pair lives in a folder of the run:
// `pubkey` (the build setting: base64 of the public key file) and `secret.pem` (0600).
//
//   node minisign.mjs keygen <dir>        writes both files, prints the build setting
//   import { loadKey, sign } from './minisign.mjs';
//   const signature = sign(loadKey(dir), bytes, 'timestamp:0\tfile:nuvrel_0.2.14_amd64');
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

function publicKeyFile(keyId, publicKey) {
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  return (
    `untrusted comment: minisign public key ${keyId.toString('hex').toUpperCase()}\n` +
    `${b64(Buffer.concat([Buffer.from('Ed'), keyId, raw]))}\n`
  );
}

/** Makes a key pair in `dir` and answers the public key as the build setting takes it. */
export function keygen(dir) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const keyId = crypto.randomBytes(8);
  const setting = b64(publicKeyFile(keyId, publicKey));
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(
    path.join(dir, 'secret.pem'),
    privateKey.export({ format: 'pem', type: 'pkcs8' }),
    {
      mode: 0o600,
    },
  );
  fs.writeFileSync(path.join(dir, 'key-id'), keyId.toString('hex'));
  fs.writeFileSync(path.join(dir, 'pubkey'), setting);
  return setting;
}

export function loadKey(dir) {
  return {
    privateKey: crypto.createPrivateKey(fs.readFileSync(path.join(dir, 'secret.pem'))),
    keyId: Buffer.from(fs.readFileSync(path.join(dir, 'key-id'), 'utf8'), 'hex'),
  };
}

/**
 * The signature of `bytes` as a release manifest carries it: base64 of the whole signature
 * file (pre-hashed "ED" form, the minisign default), with `trusted` as the trusted comment.
 */
export function sign({ privateKey, keyId }, bytes, trusted) {
  const digest = crypto.createHash('blake2b512').update(bytes).digest();
  const signature = crypto.sign(null, digest, privateKey);
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
  return b64(
    'untrusted comment: signature from minisign secret key\n' +
      `${b64(Buffer.concat([Buffer.from('ED'), keyId, signature]))}\n` +
      `trusted comment: ${trusted}\n${b64(global)}\n`,
  );
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const [command, dir] = process.argv.slice(2);
  if (command !== 'keygen' || !dir) {
    console.error('usage: node minisign.mjs keygen <dir>');
    process.exit(2);
  }
  console.log(keygen(dir));
}
