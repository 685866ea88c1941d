import type { ReactElement } from 'react';
import { PrimaryButton } from './WizardChrome';

const TILES: ReadonlyArray<{ title: string; description: string }> = [
  { title: '语音输入', description: '按快捷键说话，松手即刻转为文字并注入光标位置' },
  { title: '语音助手', description: '随时唤起 AI，用语音下达指令并获得即时回应' },
  { title: '翻译输入', description: '说话后自动翻译为目标语言，适合跨语言沟通' },
];

export function WelcomeStep({ onNext }: { onNext: () => void }): ReactElement {
  return (
    <div className="text-center">
      <h1 className="text-[24px] font-bold tracking-tight">欢迎使用 murmo</h1>
      <p className="mt-2 text-[13px] text-neutral-500 dark:text-white/55">桌面端 AI 语音助手。用说话代替打字，随时唤起智能对话。</p>
      <div className="mt-6 flex flex-col gap-2.5 text-left">
        {TILES.map((tile) => (
          <div key={tile.title} className="rounded-[10.5px] bg-black/[0.03] px-4 py-3 dark:bg-white/[0.05]">
            <div className="text-[13px] font-bold">{tile.title}</div>
            <div className="mt-0.5 text-[12px] text-neutral-500 dark:text-white/55">{tile.description}</div>
          </div>
        ))}
      </div>
      <div className="mt-7">
        <PrimaryButton onClick={onNext}>开始设置</PrimaryButton>
      </div>
    </div>
  );
}
