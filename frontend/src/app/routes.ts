/** The view each window label shows; any label not listed shows the main window. */
export type ViewName =
  | 'MainWindow'
  | 'FloatingPanel'
  | 'ChatWindow'
  | 'FallbackWindow'
  | 'SettingsWindow'
  | 'FeishuWindow'
  | 'DictionaryToast';

const VIEW_BY_LABEL: Readonly<Record<string, ViewName>> = {
  floating: 'FloatingPanel',
  chat: 'ChatWindow',
  fallback: 'FallbackWindow',
  settings: 'SettingsWindow',
  feishu: 'FeishuWindow',
  'dictionary-toast': 'DictionaryToast',
};

export function viewForLabel(label: string): ViewName {
  return Object.prototype.hasOwnProperty.call(VIEW_BY_LABEL, label) ? VIEW_BY_LABEL[label] : 'MainWindow';
}
