import { useRef, useState, type ChangeEvent, type KeyboardEvent, type ReactElement } from 'react';
import { Upload } from 'lucide-react';
import type { DictionaryWord } from '../../bridge/types';
import { classNames } from '../../lib/classNames';
import { splitImportText } from './importText';
import { newWordError } from './listEdits';
import { modalFieldLook, ModalButtons, ModalTitle, RecordsModal } from './RecordsModal';

const DESCRIPTION_PLACEHOLDER = '描述（可选）：一个大模型服务';

// Enter confirms, except the Enter that ends an input method's composition.
function onEnter(run: () => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    run();
  };
}

/** Asks for a new word and an optional description; checks the word before handing it over. */
export function DictionaryAddDialog({
  existing,
  onAdd,
  onCancel,
}: {
  /** The texts of every word, whatever the page's filter. */
  existing: readonly string[];
  onAdd: (text: string, description: string) => void;
  onCancel: () => void;
}): ReactElement {
  const [text, setText] = useState('');
  const [description, setDescription] = useState('');
  const [error, setError] = useState<string | null>(null);

  const add = () => {
    const word = text.trim();
    const problem = newWordError(word, existing);
    if (problem !== null) setError(problem);
    else onAdd(word, description.trim());
  };

  return (
    <RecordsModal label="添加新词" testId="dictionary-add-dialog">
      <ModalTitle title="添加新词" line="添加常用术语或专有名词，提升识别准确率。" />
      <div className="mt-4 flex flex-col gap-2.5">
        <div>
          <input
            autoFocus
            type="text"
            aria-label="词汇"
            placeholder="例如：Claude"
            value={text}
            onChange={(event) => {
              setText(event.target.value);
              setError(null);
            }}
            onKeyDown={onEnter(add)}
            className={classNames(modalFieldLook, 'font-mono')}
          />
          {error !== null && (
            <div role="alert" className="mt-1 text-[12px] text-red-500">
              {error}
            </div>
          )}
        </div>
        <input
          type="text"
          aria-label="描述"
          placeholder={DESCRIPTION_PLACEHOLDER}
          value={description}
          onChange={(event) => setDescription(event.target.value)}
          onKeyDown={onEnter(add)}
          className={modalFieldLook}
        />
      </div>
      <ModalButtons confirm="添加" onConfirm={add} onCancel={onCancel} />
    </RecordsModal>
  );
}

/** Edits one word's description; an emptied field removes it. */
export function DictionaryEditDialog({
  word,
  onSave,
  onCancel,
}: {
  word: DictionaryWord;
  onSave: (description: string) => void;
  onCancel: () => void;
}): ReactElement {
  const [description, setDescription] = useState(word.description ?? '');
  const save = () => onSave(description.trim());
  return (
    <RecordsModal label="编辑词语" testId="dictionary-edit-dialog">
      <ModalTitle title="编辑词语" line={`为"${word.text}"添加描述，帮助 AI 更准确地理解和替换这个词。`} />
      <input
        autoFocus
        type="text"
        aria-label="描述"
        placeholder={DESCRIPTION_PLACEHOLDER}
        value={description}
        onChange={(event) => setDescription(event.target.value)}
        onKeyDown={onEnter(save)}
        className={classNames(modalFieldLook, 'mt-4')}
      />
      <ModalButtons confirm="保存" onConfirm={save} onCancel={onCancel} />
    </RecordsModal>
  );
}

/** The largest file the import dialog reads: room for some hundred thousand words. */
export const MAX_IMPORT_FILE_BYTES = 8 * 1024 * 1024;

/** Many words at once, typed, pasted or loaded from text files; hands over only new ones. */
export function DictionaryImportDialog({
  existing,
  onImport,
  onCancel,
}: {
  existing: readonly string[];
  onImport: (texts: string[]) => void;
  onCancel: () => void;
}): ReactElement {
  const [text, setText] = useState('');
  const fileInput = useRef<HTMLInputElement>(null);
  const words = splitImportText(text, existing);

  const load = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Cleared at once, so that choosing the same file again reads it again.
    event.target.value = '';
    if (!file) return;
    // A file far larger than any word list would stall the page; it is treated as unreadable.
    if (file.size > MAX_IMPORT_FILE_BYTES) {
      console.error(`[dictionary] file of ${file.size} bytes not read: over ${MAX_IMPORT_FILE_BYTES}`);
      return;
    }
    const reader = new FileReader();
    // Reading "as text" honours a UTF-8 or UTF-16 byte-order mark and drops it.
    reader.onload = () => {
      if (typeof reader.result !== 'string') return;
      const loaded = reader.result;
      setText((current) => (current === '' ? loaded : `${current}\n${loaded}`));
    };
    reader.onerror = () => console.error('[dictionary] failed to read file:', reader.error);
    reader.readAsText(file, 'utf-8');
  };

  return (
    <RecordsModal label="批量导入词汇" wide testId="dictionary-import-dialog">
      <ModalTitle title="批量导入词汇" line="粘贴文字或导入 .txt 文件，词汇以空格、换行或标点分隔。" />
      <textarea
        autoFocus
        rows={6}
        aria-label="导入文本"
        placeholder={'例如：\nOpenTelemetry Kubernetes\n大模型 向量数据库 RAG'}
        value={text}
        onChange={(event) => setText(event.target.value)}
        className={classNames(modalFieldLook, 'mt-4 resize-none font-mono')}
      />
      <div className="mt-2 flex items-center justify-between">
        <button
          type="button"
          onClick={() => fileInput.current?.click()}
          className="flex items-center gap-1.5 rounded-md px-1.5 py-1 text-[12px] text-neutral-600 hover:bg-black/[0.05] dark:text-white/60 dark:hover:bg-white/[0.08]"
        >
          <Upload size={13} aria-hidden />
          选择文件
        </button>
        <input ref={fileInput} type="file" accept=".txt,text/plain" data-testid="import-file" onChange={load} className="hidden" />
        {text.length > 0 && (
          <span data-testid="import-count" className="text-[12px] text-neutral-500 dark:text-white/50">
            {words.length > 0 ? `将新增 ${words.length} 个词汇` : '没有可导入的新词汇'}
          </span>
        )}
      </div>
      <ModalButtons
        confirm={words.length > 0 ? `导入 (${words.length})` : '导入'}
        disabled={words.length === 0}
        onConfirm={() => onImport(words)}
        onCancel={onCancel}
      />
    </RecordsModal>
  );
}
