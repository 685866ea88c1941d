import { AudioLines, BookOpen, CircleUser, LayoutDashboard, Puzzle, type LucideIcon } from 'lucide-react';

export type MainPageId = 'home' | 'history' | 'dictionary' | 'profile' | 'integrations';

export interface MainNavEntry {
  id: MainPageId;
  label: string;
  icon: LucideIcon;
  /** Listed in the sidebar. The integrations page has a place but no way to it. */
  listed: boolean;
}

export const MainNavEntries: readonly MainNavEntry[] = [
  { id: 'home', label: '总览', icon: LayoutDashboard, listed: true },
  { id: 'history', label: '历史记录', icon: AudioLines, listed: true },
  { id: 'dictionary', label: '词典', icon: BookOpen, listed: true },
  { id: 'profile', label: '账号与个性化', icon: CircleUser, listed: true },
  { id: 'integrations', label: '集成', icon: Puzzle, listed: false },
];
