import { Info, Keyboard, Languages, Mic, Settings, Shield, Sparkles, type LucideIcon } from 'lucide-react';

export type SettingsSectionId = 'general' | 'shortcuts' | 'recognition' | 'polish' | 'translation' | 'privacy' | 'about';

export interface SettingsSection {
  id: SettingsSectionId;
  /** The sidebar entry and the page title. */
  label: string;
  icon: LucideIcon;
}

export const settingsSections: readonly SettingsSection[] = [
  { id: 'general', label: '通用', icon: Settings },
  { id: 'shortcuts', label: '快捷键', icon: Keyboard },
  { id: 'recognition', label: '语音识别', icon: Mic },
  { id: 'polish', label: 'AI 润色', icon: Sparkles },
  { id: 'translation', label: '翻译', icon: Languages },
  { id: 'privacy', label: '隐私', icon: Shield },
  { id: 'about', label: '关于', icon: Info },
];
