import { useState, type ReactElement } from 'react';
import { AnimatePresence } from 'motion/react';
import { Download, PenLine, Sparkles, Upload } from 'lucide-react';
import { exportDictionary } from '../../bridge/commands';
import type { DictionaryWord } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { useConfigStore } from '../../stores/config';
import { writeFromStored } from '../../stores/settingsWriter';
import { ToggleSwitch } from '../settings/ToggleSwitch';
import { uniqueKeys } from './listEdits';
import { DictionaryAddDialog, DictionaryEditDialog, DictionaryImportDialog } from './DictionaryDialogs';
import { newManualWords, withDescription, withoutWord, withWordsPrepended } from './listEdits';

export type WordFilter = 'all' | 'auto' | 'manual';

const FILTERS: ReadonlyArray<{ value: WordFilter; label: string; icon?: ReactElement }> = [
  { value: 'all', label: '所有' },
  { value: 'auto', label: '自动', icon: <Sparkles size={12} aria-hidden /> },
  { value: 'manual', label: '手动', icon: <PenLine size={12} aria-hidden /> },
];

const EMPTY_STATES: Readonly<Record<WordFilter, { heading: string; text: string }>> = {
  all: { heading: '还没有词汇', text: 'murmo 会记住您独特的名称和词汇，这些都是通过您的编辑自动学习或您手动添加的。' },
  auto: { heading: '还没有自动学习词汇', text: '在您修正转写结果后，murmo 会自动学习并在这里展示自动词汇。' },
  manual: { heading: '还没有手动词汇', text: '点击“新词”即可手动添加自定义词汇，帮助识别结果更准确。' },
};

const NO_WORDS: DictionaryWord[] = [];

type Dialog = { kind: 'add' } | { kind: 'import' } | { kind: 'edit'; word: DictionaryWord } | null;

// Every change re-reads the stored dictionary and applies the action to it by id, so words
// learned meanwhile and the dictation counts (saved without an announcement) are kept.
function writeWords(edit: (words: DictionaryWord[]) => DictionaryWord[] | null, extra: { autoLearnEnabled?: boolean } = {}): void {
  writeFromStored((stored) => {
    const words = edit(stored.dictionary?.words ?? []);
    return words === null ? null : { dictionary: { words, ...extra } };
  }).catch((error: unknown) => console.error('[dictionary] failed to update dictionary:', error));
}

function addWords(texts: readonly string[], description = ''): void {
  writeWords((stored) => withWordsPrepended(stored, newManualWords(texts, stored, description)));
}

/** The personal dictionary: filter, add, describe, delete, import, export, automatic learning. */
export function DictionaryPage(): ReactElement {
  const words = useConfigStore((state) => state.config.dictionary?.words ?? NO_WORDS);
  const autoLearn = useConfigStore((state) => state.config.dictionary?.autoLearnEnabled ?? true);
  const isLoaded = useConfigStore((state) => state.isLoaded);
  const [filter, setFilter] = useState<WordFilter>('all');
  const [dialog, setDialog] = useState<Dialog>(null);
  const [exportError, setExportError] = useState<string | null>(null);

  const shown = filter === 'all' ? words : words.filter((word) => word.source === filter);
  const texts = words.map((word) => word.text);
  const keys = uniqueKeys(shown.map((word) => word.id));

  const runExport = () => {
    setExportError(null);
    // Cancelling the save panel is not a failure; a failed write of the file is.
    exportDictionary(texts).catch((error: unknown) => {
      console.error('[dictionary] export failed:', error);
      setExportError(String(error));
    });
  };
  const closeAndShowAll = () => {
    setDialog(null);
    setFilter('all');
  };

  return (
    <div data-testid="dictionary-page" className="flex min-h-full flex-col">
      <div className="flex items-center justify-between">
        <h1 className="text-[24px] font-bold tracking-tight">词典</h1>
        <div className="flex items-center gap-2">
          <HeaderButton label="导入" icon={<Upload size={13} aria-hidden />} disabled={!isLoaded} onClick={() => setDialog({ kind: 'import' })} />
          <HeaderButton label="导出" icon={<Download size={13} aria-hidden />} disabled={words.length === 0} onClick={runExport} />
          <button
            type="button"
            disabled={!isLoaded}
            onClick={() => setDialog({ kind: 'add' })}
            className="rounded-lg bg-accent px-3.5 py-1.5 text-[13px] font-medium text-white hover:bg-accent/90 disabled:cursor-not-allowed disabled:opacity-40"
          >
            新词
          </button>
        </div>
      </div>

      {exportError !== null && (
        <div role="alert" data-testid="export-error" className="mt-3 rounded-lg bg-red-500/10 px-3 py-2 text-[12px] text-red-600 dark:text-red-400">
          {exportError}
        </div>
      )}

      <div className="mt-5 flex items-center justify-between">
        <div role="group" aria-label="来源" className="flex rounded-lg bg-black/[0.05] p-0.5 dark:bg-white/[0.06]">
          {FILTERS.map((option) => (
            <button
              key={option.value}
              type="button"
              aria-pressed={filter === option.value}
              onClick={() => setFilter(option.value)}
              className={classNames(
                'flex items-center gap-1 rounded-md px-3 py-1 text-[12px]',
                filter === option.value
                  ? 'bg-white font-medium text-neutral-900 shadow-sm dark:bg-white/[0.14] dark:text-white'
                  : 'text-neutral-500 hover:text-neutral-800 dark:text-white/50 dark:hover:text-white/80',
              )}
            >
              {option.icon}
              {option.label}
            </button>
          ))}
        </div>
        <span className="text-[12px] text-neutral-600 dark:text-white/60">
          <ToggleSwitch
            label="自动学习"
            checked={autoLearn}
            disabled={!isLoaded}
            onChange={(enabled) => writeWords((stored) => stored, { autoLearnEnabled: enabled })}
          >
            自动学习
          </ToggleSwitch>
        </span>
      </div>

      {shown.length === 0 ? (
        <div data-testid="dictionary-empty" className="flex flex-1 items-center justify-center py-10">
          <div className="max-w-[392px] text-center">
            <div className="text-[18px] font-bold">{EMPTY_STATES[filter].heading}</div>
            <p className="mt-2 text-[13px] text-neutral-500 dark:text-white/50">{EMPTY_STATES[filter].text}</p>
          </div>
        </div>
      ) : (
        <div className="mt-4 flex flex-col gap-2">
          {shown.map((word, index) => (
            <WordRow
              key={keys[index]}
              word={word}
              disabled={!isLoaded}
              onEdit={() => setDialog({ kind: 'edit', word })}
              onDelete={() => writeWords((stored) => withoutWord(stored, word.id))}
            />
          ))}
        </div>
      )}

      <AnimatePresence>
        {dialog?.kind === 'add' && (
          <DictionaryAddDialog
            key="add"
            existing={texts}
            onCancel={() => setDialog(null)}
            onAdd={(text, description) => {
              addWords([text], description);
              closeAndShowAll();
            }}
          />
        )}
        {dialog?.kind === 'edit' && (
          <DictionaryEditDialog
            key="edit"
            word={dialog.word}
            onCancel={() => setDialog(null)}
            onSave={(description) => {
              const id = dialog.word.id;
              writeWords((stored) => withDescription(stored, id, description));
              setDialog(null);
            }}
          />
        )}
        {dialog?.kind === 'import' && (
          <DictionaryImportDialog
            key="import"
            existing={texts}
            onCancel={() => setDialog(null)}
            onImport={(imported) => {
              addWords(imported);
              closeAndShowAll();
            }}
          />
        )}
      </AnimatePresence>
    </div>
  );
}

function HeaderButton({ label, icon, disabled, onClick }: { label: string; icon: ReactElement; disabled: boolean; onClick: () => void }): ReactElement {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className="flex items-center gap-1.5 rounded-lg border border-black/10 px-3 py-1.5 text-[13px] text-neutral-700 hover:bg-black/[0.04] disabled:cursor-not-allowed disabled:opacity-40 dark:border-white/10 dark:text-white/75 dark:hover:bg-white/[0.06]"
    >
      {icon}
      {label}
    </button>
  );
}

function WordRow({ word, disabled, onEdit, onDelete }: { word: DictionaryWord; disabled: boolean; onEdit: () => void; onDelete: () => void }): ReactElement {
  const manual = word.source === 'manual';
  return (
    <div data-testid="dictionary-word" className="flex items-center justify-between gap-3 rounded-xl border border-black/[0.08] bg-white/60 px-4 py-2.5 dark:border-white/[0.08] dark:bg-white/[0.03]">
      <div className="flex min-w-0 items-center gap-2.5">
        <div className="min-w-0">
          <div className="truncate font-mono text-[13px]">{word.text}</div>
          {word.description && <div className="truncate text-[11px] text-neutral-500 dark:text-white/45">{word.description}</div>}
        </div>
        <span
          className={classNames(
            'shrink-0 rounded-full px-2 py-px text-[10px]',
            manual ? 'bg-indigo-500/10 text-indigo-600 dark:text-indigo-300' : 'bg-amber-500/10 text-amber-600 dark:text-amber-400',
          )}
        >
          {manual ? '手动' : '自动'}
        </span>
      </div>
      <div className="flex shrink-0 items-center gap-1">
        <button type="button" disabled={disabled} onClick={onEdit} className="rounded-md px-2 py-1 text-[12px] text-neutral-500 hover:bg-black/[0.05] disabled:opacity-40 dark:text-white/50 dark:hover:bg-white/[0.08]">
          编辑
        </button>
        <button type="button" disabled={disabled} onClick={onDelete} className="rounded-md px-2 py-1 text-[12px] text-neutral-500 hover:bg-red-500/10 hover:text-red-500 disabled:opacity-40 dark:text-white/50">
          删除
        </button>
      </div>
    </div>
  );
}
