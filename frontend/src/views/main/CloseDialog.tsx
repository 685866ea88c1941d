import { useState, type ReactElement } from 'react';
import { classNames } from '../../lib/classNames';
import { ModalFrame } from './ModalFrame';

export type CloseAction = 'minimize' | 'quit';

const CHOICES: ReadonlyArray<{ value: CloseAction; label: string; description: string }> = [
  { value: 'minimize', label: '最小化到托盘', description: '保持后台运行' },
  { value: 'quit', label: '退出程序', description: '完全关闭 murmo' },
];

/** Asks what closing the main window does, and whether to remember the answer. */
export function CloseDialog({
  onConfirm,
  onCancel,
  canRemember,
}: {
  onConfirm: (action: CloseAction, remember: boolean) => void;
  onCancel: () => void;
  /** False until the settings have arrived: the choice cannot be stored before. */
  canRemember: boolean;
}): ReactElement {
  const [action, setAction] = useState<CloseAction>('minimize');
  const [remember, setRemember] = useState(false);
  return (
    <ModalFrame label="关闭 murmo" widthClass="w-[300px]" testId="close-dialog">
      <h2 className="text-[15px] font-semibold">关闭 murmo</h2>
      <p className="mt-1 text-[12px] text-neutral-500 dark:text-white/50">选择关闭窗口时的行为</p>
      <div role="radiogroup" className="mt-4 flex flex-col gap-2">
        {CHOICES.map((choice) => {
          const chosen = choice.value === action;
          return (
            <label
              key={choice.value}
              className={classNames(
                'flex cursor-pointer items-center gap-3 rounded-[10.5px] border px-3 py-2.5',
                chosen
                  ? 'border-accent/60 bg-accent/10'
                  : 'border-black/10 hover:bg-black/[0.03] dark:border-white/10 dark:hover:bg-white/[0.04]',
              )}
            >
              <input
                type="radio"
                name="close_action"
                value={choice.value}
                checked={chosen}
                onChange={() => setAction(choice.value)}
                className="sr-only"
              />
              <span
                aria-hidden
                className={classNames(
                  'flex size-4 shrink-0 items-center justify-center rounded-full border',
                  chosen ? 'border-accent bg-accent' : 'border-neutral-300 dark:border-white/30',
                )}
              >
                {chosen && <span className="size-1.5 rounded-full bg-white" />}
              </span>
              <span className="min-w-0">
                <span className="block text-[13px] font-medium">{choice.label}</span>
                <span className="block text-[11px] text-neutral-500 dark:text-white/50">{choice.description}</span>
              </span>
            </label>
          );
        })}
      </div>
      <div className="mt-5 flex items-center justify-between">
        <label className="flex items-center gap-1.5 text-[12px] text-neutral-600 dark:text-white/60">
          <input
            type="checkbox"
            checked={remember}
            disabled={!canRemember}
            onChange={(event) => setRemember(event.target.checked)}
            className="accent-accent"
          />
          不再提示
        </label>
        <div className="flex gap-2">
          <button
            type="button"
            onClick={onCancel}
            className="rounded-lg px-3 py-1.5 text-[12px] text-neutral-600 hover:bg-black/5 dark:text-white/70 dark:hover:bg-white/10"
          >
            取消
          </button>
          <button
            type="button"
            onClick={() => onConfirm(action, remember && canRemember)}
            className="rounded-lg bg-accent px-3 py-1.5 text-[12px] font-medium text-white hover:bg-accent/90"
          >
            确认
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
