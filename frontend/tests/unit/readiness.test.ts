import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';
import { installFakeBridge, settleMicrotasks } from '../harness/nodeBridge';
import { getConfig } from '../../src/bridge/commands';
import { READY_TIMEOUT_MESSAGE, waitForAppReady } from '../../src/bridge/readiness';

const NOT_READY = 'state not managed for field `state` on command `app_is_ready`. You must call `.manage()` before using this command';

/** Moves the mocked clock in poll-sized steps, letting the fake's answers arrive in between. */
async function advance(ms: number, step = 50): Promise<void> {
  await settleMicrotasks();
  for (let passed = 0; passed < ms; passed += step) {
    mock.timers.tick(Math.min(step, ms - passed));
    await settleMicrotasks();
  }
}

function outcome(promise: Promise<unknown>): { state: string; error?: unknown } {
  const seen: { state: string; error?: unknown } = { state: 'pending' };
  promise.then(
    () => (seen.state = 'resolved'),
    (error) => {
      seen.state = 'rejected';
      seen.error = error;
    },
  );
  return seen;
}

describe('readiness wait', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'setInterval'] }));
  afterEach(() => mock.timers.reset());

  it('probes once when the application is already up, and never again on this page', async () => {
    const fake = installFakeBridge();
    assert.deepEqual(await getConfig(), fake.config);
    await getConfig();
    assert.deepEqual(
      fake.calls.map((c) => c.cmd),
      ['app_is_ready', 'get_config', 'get_config'],
    );
    assert.equal(fake.listenerCount('app:ready'), 0, 'no subscription when the first probe passes');
  });

  it('holds commands while start-up runs and releases them on app:ready', async () => {
    const fake = installFakeBridge({ handlers: { app_is_ready: { reject: NOT_READY } } });
    const first = outcome(getConfig());
    const second = outcome(getConfig());
    await advance(200);
    assert.equal(first.state, 'pending');
    assert.equal(fake.callsOf('get_config').length, 0);
    assert.equal(fake.listenerCount('app:ready'), 1, 'both callers share one wait');

    fake.emit('app:ready');
    await settleMicrotasks();
    assert.equal(first.state, 'resolved');
    assert.equal(second.state, 'resolved');
    assert.equal(fake.callsOf('get_config').length, 2);
    assert.equal(fake.listenerCount('app:ready'), 0, 'the subscription ends with the wait');

    const probes = fake.callsOf('app_is_ready').length;
    await advance(500);
    assert.equal(fake.callsOf('app_is_ready').length, probes, 'polling stops with the wait');
  });

  it('is released by the next poll when the app:ready event was missed', async () => {
    const fake = installFakeBridge({
      handlers: { app_is_ready: { sequence: [{ reject: NOT_READY }, { reject: NOT_READY }, { reject: NOT_READY }, { value: true }] } },
    });
    const call = outcome(getConfig());
    await advance(100);
    assert.equal(call.state, 'pending');
    await advance(50);
    assert.equal(call.state, 'resolved');
    assert.equal(fake.callsOf('app_is_ready').length, 4);
    assert.equal(fake.callsOf('get_config').length, 1);
  });

  it('counts only the not-ready texts as not ready', async () => {
    const cases: Array<[string, boolean]> = [
      [NOT_READY, false],
      ['state not managed', false],
      ['Error: state not managed for field `x`', false],
      ['something not managed for field foo', false],
      ['Command app_is_ready not found', true],
      ['State Not Managed', true],
      ['', true],
    ];
    for (const [text, passesAtOnce] of cases) {
      const fake = installFakeBridge({ handlers: { app_is_ready: { reject: text } } });
      const wait = outcome(waitForAppReady());
      await settleMicrotasks();
      assert.equal(wait.state, passesAtOnce ? 'resolved' : 'pending', `probe failing with ${JSON.stringify(text)}`);
      assert.equal(fake.listenerCount('app:ready'), passesAtOnce ? 0 : 1);
      fake.emit('app:ready');
      await settleMicrotasks();
    }
  });

  it('fails every waiting caller after 15 s, then starts afresh on the next call', async () => {
    const fake = installFakeBridge({ handlers: { app_is_ready: { reject: NOT_READY } } });
    const first = outcome(getConfig());
    const second = outcome(waitForAppReady());
    await advance(14_950);
    assert.equal(first.state, 'pending');
    await advance(50);
    for (const caller of [first, second]) {
      assert.equal(caller.state, 'rejected');
      assert.ok(caller.error instanceof Error);
      assert.equal((caller.error as Error).message, READY_TIMEOUT_MESSAGE);
      assert.equal(String(caller.error), 'Error: Timed out waiting for app:ready');
    }
    assert.equal(fake.callsOf('get_config').length, 0, 'a failed wait never calls the command');
    assert.equal(fake.listenerCount('app:ready'), 0);

    const probes = fake.callsOf('app_is_ready').length;
    fake.handlers.app_is_ready = { value: true };
    assert.deepEqual(await getConfig(), fake.config);
    assert.equal(fake.callsOf('app_is_ready').length, probes + 1, 'the next call probes again');
  });

  it('passes command failures through unchanged', async () => {
    installFakeBridge({ handlers: { get_config: { reject: 'Config error: broken file' } } });
    await assert.rejects(getConfig(), (error) => error === 'Config error: broken file');
  });
});
