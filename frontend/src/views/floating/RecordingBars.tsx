import type { ReactElement } from 'react';
import { motion } from 'motion/react';

const PEAKS = [0.4, 0.8, 1, 0.6, 1, 0.7, 0.4];

/** Seven bars that rise and fall while the microphone records (they do not follow the level). */
export function RecordingBars(): ReactElement {
  return (
    <div className="flex h-[18px] items-center gap-[3px]" data-testid="recording-bars">
      {PEAKS.map((peak, i) => (
        <motion.span
          key={i}
          className="block h-[18px] w-[3px] rounded-full bg-white"
          style={{ originY: 0.5 }}
          initial={{ scaleY: 0.4 * peak }}
          animate={{ scaleY: [0.4 * peak, peak, 0.4 * peak] }}
          transition={{ duration: 0.7 + 0.05 * i, delay: 0.08 * i, repeat: Infinity, ease: 'easeInOut' }}
        />
      ))}
    </div>
  );
}
