import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  BACKSTOP_MS,
  MAX_PENDING_BYTES,
  MAX_WRITE_BYTES,
  createOutputBatch,
  type BatchClock,
} from '../../src/views/feishu/outputBatch';

/** A clock that fires only when told to, and shows what is still scheduled. */
function fakeClock() {
  let frames: Array<() => void> = [];
  let timers: Array<{ callback: () => void; ms: number }> = [];
  const clock: BatchClock = {
    frame(callback) {
      frames.push(callback);
      return () => void (frames = frames.filter((f) => f !== callback));
    },
    timer(callback, ms) {
      const entry = { callback, ms };
      timers.push(entry);
      return () => void (timers = timers.filter((t) => t !== entry));
    },
  };
  return {
    clock,
    scheduled: () => frames.length + timers.length,
    timerDelays: () => timers.map((t) => t.ms),
    frame: () => {
      const due = frames;
      frames = [];
      due.forEach((f) => f());
    },
    timeout: () => {
      const due = timers;
      timers = [];
      due.forEach((t) => t.callback());
    },
  };
}

function recorder() {
  const writes: number[][] = [];
  return { writes, write: (bytes: Uint8Array) => void writes.push(Array.from(bytes)) };
}

const text = (writes: number[][]) => new TextDecoder().decode(Uint8Array.from(writes.flat()));
const bytes = (s: string) => Array.from(new TextEncoder().encode(s));

describe('terminal output on its way into the widget', () => {
  it('writes a piece after a quiet spell at once, and what follows at the next frame in one write', () => {
    const time = fakeClock();
    const out = recorder();
    const batch = createOutputBatch(out.write, time.clock);

    batch.push(bytes('$ '));
    assert.deepEqual(out.writes, [bytes('$ ')]);

    // A character split between two pieces stays whole and every byte keeps its place.
    batch.push(bytes('seq 1 3\n1\n'));
    batch.push([228, 184]);
    batch.push([173]);
    batch.push(bytes('\n2\n3\n'));
    assert.equal(out.writes.length, 1);
    time.frame();
    assert.equal(out.writes.length, 2);
    assert.equal(text(out.writes), '$ seq 1 3\n1\n中\n2\n3\n');

    // A frame with nothing new ends the busy spell: the next piece goes at once again.
    time.frame();
    assert.equal(time.scheduled(), 0);
    batch.push(bytes('$ '));
    assert.equal(out.writes.length, 3);
  });

  it('hands output over without frames: by the timer, or at once when the batch grows large', () => {
    const time = fakeClock();
    const out = recorder();
    const batch = createOutputBatch(out.write, time.clock);
    batch.push([1]);
    batch.push([2, 3]);
    assert.deepEqual(time.timerDelays(), [BACKSTOP_MS]);
    time.timeout();
    assert.deepEqual(out.writes, [[1], [2, 3]]);

    const big = new Array<number>(MAX_PENDING_BYTES / 2).fill(7);
    batch.push(big);
    assert.equal(out.writes.length, 2);
    batch.push(big);
    assert.equal(out.writes.flat().length, 3 + MAX_PENDING_BYTES);
    assert.ok(out.writes.slice(2).every((write) => write.length <= MAX_WRITE_BYTES));
  });

  it('splits a large batch into bounded writes in order', () => {
    const time = fakeClock();
    const out = recorder();
    const batch = createOutputBatch(out.write, time.clock);
    batch.push([0]);
    const pieces = 5;
    for (let i = 0; i < pieces; i++) batch.push(Array.from({ length: MAX_WRITE_BYTES }, (_, k) => (i + k) % 256));
    time.frame();
    assert.deepEqual(
      out.writes.map((write) => write.length),
      [1, ...new Array(pieces).fill(MAX_WRITE_BYTES)],
    );
    const expected = [0];
    for (let i = 0; i < pieces; i++) for (let k = 0; k < MAX_WRITE_BYTES; k++) expected.push((i + k) % 256);
    assert.deepEqual(out.writes.flat(), expected);
  });

  it('writes nothing and leaves nothing scheduled once the widget is gone', () => {
    const time = fakeClock();
    const out = recorder();
    const batch = createOutputBatch(out.write, time.clock);
    batch.push([1]);
    batch.push([2]);
    batch.dispose();
    assert.equal(time.scheduled(), 0);
    batch.push([3]);
    time.frame();
    time.timeout();
    assert.deepEqual(out.writes, [[1]]);
  });
});
