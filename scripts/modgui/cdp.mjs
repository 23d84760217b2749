// Headless Chromium driven over its DevTools pipe: one browser, one page,
// the page's own log collected, and everything stopped by close().
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export class ChromiumUnavailable extends Error {}

export async function launchChromium({ executable = process.env.CHROMIUM || 'chromium',
                                       startTimeoutMs = 20000, env = {} } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tarnwick-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-default-browser-check', '--mute-audio', '--hide-scrollbars',
    '--force-device-scale-factor=1', '--font-render-hinting=none',
    `--user-data-dir=${profile}`, '--remote-debugging-pipe',
  ];
  // Chromium's sandbox refuses to run as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  args.push('about:blank');

  let child;
  try {
    child = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
                                      env: { ...process.env, ...env } });
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    throw new ChromiumUnavailable(`${executable}: ${e.message}`);
  }
  const browser = new Browser(child, profile);
  try {
    await browser.start(startTimeoutMs, executable);
  } catch (e) {
    await browser.close();
    throw e instanceof ChromiumUnavailable ? e : new ChromiumUnavailable(e.message);
  }
  return browser;
}

class Browser {
  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.stderr = '';
    this.exited = new Promise((resolve) => child.once('exit', resolve));
    child.on('error', (e) => this.fail(e));
    child.stderr.on('data', (d) => { this.stderr = (this.stderr + d).slice(-20000); });
    let buffered = '';
    child.stdio[4].on('data', (chunk) => {
      buffered += chunk.toString('utf8');
      let end;
      while ((end = buffered.indexOf('\0')) >= 0) {
        this.dispatch(JSON.parse(buffered.slice(0, end)));
        buffered = buffered.slice(end + 1);
      }
    });
    child.stdio[4].on('close', () => this.fail(new Error('chromium closed its DevTools pipe')));
    child.stdio[3].on('error', () => {});
  }

  fail(error) {
    for (const { reject } of this.pending.values()) reject(error);
    this.pending.clear();
    this.failure = error;
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
    } else {
      for (const listener of this.listeners) listener(message);
    }
  }

  send(method, params = {}, sessionId = this.sessionId) {
    if (this.failure) return Promise.reject(this.failure);
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  on(method, handler) {
    this.listeners.push((m) => { if (m.method === method && m.sessionId === this.sessionId) handler(m.params); });
  }

  waitFor(method, timeoutMs) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${method} within ${timeoutMs} ms`)), timeoutMs);
      this.on(method, (params) => { clearTimeout(timer); resolve(params); });
    });
  }

  async start(timeoutMs, executable) {
    const timeout = new Promise((_, reject) => setTimeout(
        () => reject(new ChromiumUnavailable(`${executable} did not answer within ${timeoutMs} ms`)), timeoutMs));
    const exit = this.exited.then((code) => {
      throw new ChromiumUnavailable(`${executable} exited (${code}) at start:\n${this.stderr.slice(-2000)}`);
    });
    const attach = (async () => {
      const { targetInfos } = await this.send('Target.getTargets', {}, null);
      let page = targetInfos.find((t) => t.type === 'page');
      const targetId = page ? page.targetId
                            : (await this.send('Target.createTarget', { url: 'about:blank' }, null)).targetId;
      const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true }, null);
      this.sessionId = sessionId;
      this.version = (await this.send('Browser.getVersion', {}, null)).product;
    })();
    await Promise.race([attach, timeout, exit]);
  }

  // Stops the browser by its own command, then by its process id.
  async close() {
    const running = () => this.child.exitCode === null && this.child.signalCode === null;
    const exitedWithin = (ms) => Promise.race([this.exited, new Promise((r) => setTimeout(r, ms))]);
    if (running() && !this.failure) {
      this.send('Browser.close', {}, null).catch(() => {});
      await exitedWithin(5000);
    }
    if (running()) {
      this.child.kill('SIGTERM');
      await exitedWithin(3000);
    }
    if (running()) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    rmSync(this.profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}
