import { useState, type ReactElement } from 'react';
import { triggerChatMode } from '../../bridge/commands';
import { useConfigStore } from '../../stores/config';
import { hotkeyText } from '../main/OverviewPage';
import { StepHeading, WizardNavBar } from './WizardChrome';

function openAssistant(): void {
  triggerChatMode().catch((error: unknown) => console.error('Failed to trigger chat mode', error));
}

/**
 * Trying the three modes. The dictated text reaches the practice boxes the ordinary way: the
 * main window is then the application that has the focus.
 */
export function TryItStep({ onFinish, onBack }: { onFinish: () => void; onBack: () => void }): ReactElement {
  const hotkey = useConfigStore((state) => state.config.hotkey);
  const [dictationText, setDictationText] = useState('');
  const [translationText, setTranslationText] = useState('');
  return (
    <div>
      <StepHeading title="试用三种模式" line="按对应快捷键即可体验。此步可跳过，之后随时在主界面使用。" />
      <div className="grid grid-cols-3 gap-3">
        <TryCard
          title="语音输入"
          hotkey={hotkey.toggle}
          description="点进下方文本框，按快捷键说话，识别结果会注入并润色排版。"
          sample="嗯那个明天要做三件事，一是跟产品对一下排期，二是确认设计稿，三是把周报发到群里。"
        >
          <PracticeBox title="语音输入" value={dictationText} onChange={setDictationText} />
        </TryCard>
        <TryCard
          title="翻译输入"
          hotkey={hotkey.toggleTranslate}
          description="点进下方文本框，按快捷键说话，识别后会自动翻译并注入。"
          sample="明天的会议改到周五上午十点。"
        >
          <PracticeBox title="翻译输入" value={translationText} onChange={setTranslationText} />
        </TryCard>
        <TryCard title="daz" hotkey={hotkey.toggleChat} description="按快捷键向 AI 提问，或点下方按钮用文字交流。">
          <button
            type="button"
            onClick={openAssistant}
            className="mt-auto w-full rounded-lg border border-blue-500/60 py-2 text-[12px] font-medium text-blue-600 hover:bg-blue-500/5 dark:text-blue-400"
          >
            打开助手
          </button>
        </TryCard>
      </div>
      <WizardNavBar onBack={onBack} onNext={onFinish} nextLabel="开始使用" showSkip onSkip={onFinish} />
    </div>
  );
}

function TryCard({
  title,
  hotkey,
  description,
  sample,
  children,
}: {
  title: string;
  hotkey: string;
  description: string;
  sample?: string;
  children: ReactElement;
}): ReactElement {
  return (
    <div className="flex flex-col gap-2 rounded-[10.5px] border border-black/[0.06] p-3 dark:border-white/[0.08]">
      <div className="flex items-start justify-between gap-2">
        <span className="text-[13px] font-semibold">{title}</span>
        <kbd className="shrink-0 rounded-md border border-black/10 bg-black/[0.03] px-1.5 py-0.5 font-mono text-[10px] text-neutral-600 dark:border-white/10 dark:bg-white/[0.05] dark:text-white/70">
          {hotkeyText(hotkey)}
        </kbd>
      </div>
      <p className="text-[11px] text-neutral-500 dark:text-white/50">{description}</p>
      {sample && (
        <p aria-label={`${title} 示例`} className="text-[11px] text-neutral-600 dark:text-white/60">
          试试说：{sample}
        </p>
      )}
      {children}
    </div>
  );
}

function PracticeBox({ title, value, onChange }: { title: string; value: string; onChange: (text: string) => void }): ReactElement {
  return (
    <textarea
      rows={4}
      aria-label={`${title} 练习文本框`}
      placeholder="在此点击后按快捷键试用…"
      value={value}
      onChange={(event) => onChange(event.target.value)}
      className="mt-auto w-full resize-none rounded-lg border border-black/10 bg-white px-2.5 py-2 text-[12px] outline-none focus:border-blue-500/60 dark:border-white/15 dark:bg-white/[0.04]"
    />
  );
}
