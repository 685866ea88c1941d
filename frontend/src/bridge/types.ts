// Records exchanged with the native side, with the keys and spellings the native commands use.

export interface GeneralConfig {
  language: string;
  autoStart: boolean;
  minimizeToTray: boolean;
  onboardingCompleted: boolean;
  closeAction: 'quit' | 'minimize' | null;
  cloudSyncEnabled: boolean;
}

export interface HotkeyConfig {
  toggle: string;
  toggleTranslate: string;
  toggleChat: string;
}

export interface AudioDeviceConfig {
  deviceId: string | null;
}

export interface SttSettingsConfig {
  modelId: string;
  language: string;
  provider: string;
}

export interface PolishSettingsConfig {
  enabled: boolean;
  enablePunctuation: boolean;
  enableFormatting: boolean;
  enableFillerRemoval: boolean;
  customPrompt: string;
}

export interface AiProviderConfig {
  provider: string;
  baseUrl: string;
  model: string;
  apiKey: string;
  polishModel: string;
  translationModel: string;
  chatModel: string;
  useBuiltin: boolean;
}

export interface VolcAsrConfig {
  enabled: boolean;
  appId: string;
  accessToken: string;
  resourceId: string;
  useBuiltin: boolean;
}

export interface DictionaryWord {
  id: string;
  text: string;
  source: string;
  description?: string;
  frequency?: number;
}

export interface DictionaryConfig {
  words: DictionaryWord[];
  /** Absent in the front end's mirror; views treat a missing value as on. */
  autoLearnEnabled?: boolean;
}

export interface ChatTurn {
  role: string;
  content: string;
}

export interface HistoryRecord {
  id: string;
  createdAt: string;
  recordType: 'transcription' | 'chat';
  rawText: string;
  polishedText: string | null;
  injectedText: string;
  chatTurns: ChatTurn[];
  durationSeconds?: number;
  poorQuality?: boolean;
}

export interface HistoryConfig {
  records: HistoryRecord[];
}

export interface TranslationConfig {
  enabled: boolean;
  targetLanguage: string;
}

export interface StatsConfig {
  totalCharsRaw: number;
  totalDictationSeconds: number;
  totalSessions: number;
  totalJudgeCalls: number;
  totalWordsLearned: number;
  totalWordsUndone: number;
  totalCorrections: number;
}

export interface UserProfileConfig {
  occupation: string;
  interests: string[];
  bio: string;
}

export interface FeishuConfig {
  enabled: boolean;
  appId: string;
  contacts: unknown[];
}

export interface UserSummary {
  sub: string;
  username: string;
  email: string;
  nickname?: string | null;
  avatarUrl?: string | null;
}

export interface AuthConfig {
  serverUrl: string;
  clientId: string;
  user: UserSummary | null;
  expiresAt: number | null;
  provider: string;
}

export interface AppConfig {
  general: GeneralConfig;
  hotkey: HotkeyConfig;
  audio: AudioDeviceConfig;
  stt: SttSettingsConfig;
  polish: PolishSettingsConfig;
  ai: AiProviderConfig;
  volcAsr: VolcAsrConfig;
  dictionary: DictionaryConfig;
  history: HistoryConfig;
  translation: TranslationConfig;
  stats: StatsConfig;
  profile: UserProfileConfig;
  feishu: FeishuConfig;
  auth: AuthConfig;
}

/** A settings patch: any sections, whole or partial. */
export type ConfigPatch = { [K in keyof AppConfig]?: Partial<AppConfig[K]> };

export interface HotkeyMigration {
  field: 'toggle' | 'toggleTranslate' | 'toggleChat';
  oldValue: string;
  newValue: string;
}

export interface AuthStatus {
  isRegistered: boolean;
  isLoggedIn: boolean;
  user: UserSummary | null;
  expiresAt: number | null;
  serverUrl: string;
}

export interface AppStatusCheck {
  id: 'microphone' | 'accessibility';
  label: string;
  ok: boolean;
  settingsPanel?: string;
}

export interface AppStatus {
  checks: AppStatusCheck[];
  ready: boolean;
}

export interface ModelInfo {
  id: string;
  name: string;
  description?: string;
  size?: string | number;
  languages?: string[];
  downloaded: boolean;
}

export interface VadStatus {
  downloaded: boolean;
  size: number;
}

export interface DeviceInfo {
  id: string;
  name: string;
  is_default: boolean;
}

export type SessionState = 'idle' | 'recording' | 'processing' | 'polishing' | 'ready' | 'injecting';

export interface SessionConfig {
  mode: 'toggle' | 'push_to_talk';
  enablePolish: boolean;
  enableTranslation?: boolean;
  enableChat?: boolean;
}

export interface SessionEvent {
  state: SessionState;
  isChat?: boolean;
  chatHistory?: ChatTurn[];
  durationSeconds?: number;
  polishedText?: string;
}

export interface InjectionResult {
  success: boolean;
  method: string;
  error: string | null;
}

export interface InstallStatus {
  installed: boolean;
  managed: boolean;
  path: string | null;
  version: string | null;
}

export interface ChatInfo {
  chatId: string;
  name: string;
  chatType: string;
  unreadCount: number;
}

export interface LarkMessage {
  messageId: string;
  chatId: string;
  senderId: string;
  senderName: string;
  content: string;
  isMarkdown: boolean;
  timestamp: number;
}

export interface InboxCard {
  chatId: string;
  chatName: string;
  chatType: string;
  messages: LarkMessage[];
  draft: string;
}

export interface GeneratedReply {
  messageId: string;
  chatId: string;
  draft: string;
  edited: boolean;
}

// Payloads of the session, speech and assistant events. The speech and tool events spell
// their keys in snake_case, as the native side sends them.

export interface SessionErrorEvent {
  message: string;
  code: string;
}

export interface TranscriptChunk {
  text: string;
  segment_id: number;
  is_final: boolean;
  duration_ms: number;
}

export interface ChatDeltaEvent {
  delta: string;
  /** The reply text of the current request round so far (empty again each round). */
  accumulated: string;
}

export interface ToolExecutingEvent {
  tool_name: string;
  call_id: string;
}

export interface ToolConfirmRequestEvent {
  call_id: string;
  tool_name: string;
  /** One line built from the arguments, cut without a mark. */
  arguments_summary: string;
  /** The call's parsed arguments, whole. */
  arguments?: unknown;
}

export interface ToolConfirmTimeoutEvent {
  call_id: string;
}

export interface ToolResultEvent {
  tool_name: string;
  tool_call_id: string;
  success: boolean;
  output: string;
}
