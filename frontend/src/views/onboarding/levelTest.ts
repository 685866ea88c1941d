// The microphone level test of the first run: the chosen input's loudness, drawn as a bar.
import { useEffect, useRef, useState } from 'react';

export const ANALYSER_FFT_SIZE = 256;

/** The level (0 to 1) of one frame of unsigned 8-bit samples: four times the RMS, at most 1. */
export function levelFromSamples(samples: Uint8Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const byte of samples) {
    const value = (byte - 128) / 128;
    sum += value * value;
  }
  return Math.min(1, 4 * Math.sqrt(sum / samples.length));
}

/** What the user reads when the microphone cannot be opened, by the failure's name. */
export function microphoneErrorText(error: unknown): string {
  const name = error instanceof Error || (typeof error === 'object' && error !== null) ? String((error as { name?: unknown }).name) : '';
  if (name === 'NotAllowedError' || name === 'PermissionDeniedError') return '麦克风权限被拒绝，请在系统设置中允许访问后重试。';
  if (name === 'NotFoundError' || name === 'DevicesNotFoundError') return '未找到可用的麦克风设备。';
  return '无法打开麦克风，请检查设备后重试。';
}

/**
 * The web view's own name for an input the native side lists by its system name: the input
 * labelled so, else the default input.
 */
async function audioConstraint(nativeName: string | null): Promise<MediaTrackConstraints | true> {
  if (!nativeName) return true;
  const devices = await navigator.mediaDevices.enumerateDevices();
  const match = devices.find((device) => device.kind === 'audioinput' && device.label === nativeName);
  return match ? { deviceId: { exact: match.deviceId } } : true;
}

interface OpenTest {
  stream: MediaStream;
  context: AudioContext;
  frame: number;
}

export interface LevelTest {
  testing: boolean;
  level: number;
  error: string | null;
  start: () => void;
  stop: () => void;
}

/** Runs while the step is shown; leaving the step stops it. */
export function useLevelTest(deviceId: string | null): LevelTest {
  const [testing, setTesting] = useState(false);
  const [level, setLevel] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const open = useRef<OpenTest | null>(null);
  // Each start or stop makes the starts still waiting for their stream stale.
  const generation = useRef(0);

  const release = () => {
    generation.current += 1;
    const test = open.current;
    open.current = null;
    if (test) {
      cancelAnimationFrame(test.frame);
      test.stream.getTracks().forEach((track) => track.stop());
      test.context.close().catch(() => {});
    }
    setTesting(false);
    setLevel(0);
  };

  const start = () => {
    setError(null);
    release();
    const mine = generation.current;
    void (async () => {
      let stream: MediaStream | null = null;
      try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: await audioConstraint(deviceId) });
        if (generation.current !== mine) {
          stream.getTracks().forEach((track) => track.stop());
          return;
        }
        const context = new AudioContext();
        const analyser = context.createAnalyser();
        analyser.fftSize = ANALYSER_FFT_SIZE;
        context.createMediaStreamSource(stream).connect(analyser);
        const samples = new Uint8Array(analyser.fftSize);
        const test: OpenTest = { stream, context, frame: 0 };
        const measure = () => {
          analyser.getByteTimeDomainData(samples);
          setLevel(levelFromSamples(samples));
          test.frame = requestAnimationFrame(measure);
        };
        open.current = test;
        setTesting(true);
        test.frame = requestAnimationFrame(measure);
      } catch (failure) {
        stream?.getTracks().forEach((track) => track.stop());
        if (generation.current !== mine) return;
        console.error('[onboarding] microphone test failed:', failure);
        release();
        setError(microphoneErrorText(failure));
      }
    })();
  };

  const stopOnLeave = useRef(release);
  stopOnLeave.current = release;
  useEffect(() => () => stopOnLeave.current(), []);

  return { testing, level, error, start, stop: release };
}
