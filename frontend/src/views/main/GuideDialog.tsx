import type { ReactElement } from 'react';
import { ModalFrame } from './ModalFrame';

const GUIDE_ITEMS: ReadonlyArray<{ title: string; text: string }> = [
  { title: '开始录音', text: '按住您的语音热键开始口述，松开后自动转写并注入当前光标位置。' },
  { title: '润色文本', text: '开启 AI 润色后，murmo 会在注入前自动优化语法、标点和表达。' },
  { title: '提升识别', text: '在设置里调整语言、模型和词典，常用术语识别会更准确。' },
];

/** Three steps to get started. */
export function GuideDialog({ onClose }: { onClose: () => void }): ReactElement {
  return (
    <ModalFrame label="使用指南" widthClass="w-[420px]" testId="guide-dialog">
      <h2 className="text-[16px] font-semibold">使用指南</h2>
      <p className="mt-1 text-[12px] text-neutral-500 dark:text-white/50">3 步快速上手 murmo</p>
      <ol className="mt-4 flex flex-col gap-2.5">
        {GUIDE_ITEMS.map((item, index) => (
          <li key={item.title} className="rounded-[10.5px] bg-black/[0.03] px-3.5 py-3 dark:bg-white/[0.04]">
            <div className="text-[13px] font-semibold">
              {index + 1}. {item.title}
            </div>
            <div className="mt-0.5 text-[12px] text-neutral-600 dark:text-white/60">{item.text}</div>
          </li>
        ))}
      </ol>
      <div className="mt-5 flex justify-end">
        <button
          type="button"
          onClick={onClose}
          className="rounded-lg bg-accent px-4 py-1.5 text-[12px] font-medium text-white hover:bg-accent/90"
        >
          知道了
        </button>
      </div>
    </ModalFrame>
  );
}
