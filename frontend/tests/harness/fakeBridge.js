// A stand-in for the native host's bridge object (`__MURMO_IPC__`), plain script so that it
// runs both in a browser page (injected before the bundle) and in node (unit tests).
//
// installFakeBridge(options) defines globalThis.__MURMO_IPC__ and globalThis.__fake:
//   options.label      window label (default "main")
//   options.config     the settings document the settings double starts from
//   options.handlers   {command: spec}; a spec is {value}, {reject: text}, {defer: true},
//                      {sequence: [spec, ...]} (the last one repeats), {delay: ms} (the
//                      built-in answer, ms later on the page's clock) or, set from inside
//                      the page, a function (args, call) returning a value or a promise
//   options.monitor    {width, height, scale} answered by plugin:window|current_monitor
//   options.theme      seeds local storage "murmo-theme" once per browsing context
//                      (null removes it); options.storageFails makes local storage throw
//
// __fake offers calls [{cmd, args, t}], windowOps (the plugin:window calls), handlers,
// config, emit(event, payload), listenerCount(event), settle(callIndex, {value}|{error}),
// callsOf(cmd) and pending() (indexes of deferred calls not settled yet).
function installFakeBridge(options) {
  'use strict';
  var opts = options || {};
  var g = globalThis;
  var clone = function (value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  };
  var now = function () {
    return Date.now();
  };

  if (g.localStorage && g.sessionStorage && opts.theme !== undefined && !g.sessionStorage.getItem('__fakeSeeded')) {
    g.sessionStorage.setItem('__fakeSeeded', '1');
    if (opts.theme === null) g.localStorage.removeItem('murmo-theme');
    else g.localStorage.setItem('murmo-theme', opts.theme);
  }
  if (opts.storageFails && g.Storage) {
    var fail = function () {
      throw new Error('SecurityError: local storage is unavailable');
    };
    g.Storage.prototype.getItem = fail;
    g.Storage.prototype.setItem = fail;
  }

  // The native merge: objects recurse, anything else (lists and null included) replaces. The
  // patch must be the fake's own copy; objects along its paths are copied, the rest shared.
  // (Every answer leaves as a copy, so a long history is copied about as often as the real
  // bridge serialises it.)
  function merge(target, patch) {
    if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return patch;
    var out = target !== null && typeof target === 'object' && !Array.isArray(target) ? Object.assign({}, target) : {};
    Object.keys(patch).forEach(function (key) {
      out[key] = merge(out[key], patch[key]);
    });
    return out;
  }

  var listeners = new Map();
  var nextListenerId = 1;
  var settlers = [];
  var sequenceStep = {};

  var fake = {
    label: opts.label === undefined ? 'main' : opts.label,
    config: clone(opts.config || g.__fakeNativeDefaultConfig || {}),
    handlers: Object.assign({}, opts.handlers || {}),
    monitor: Object.assign({ width: 1920, height: 1080, scale: 1 }, opts.monitor || {}),
    calls: [],
    windowOps: [],
    emit: function (event, payload) {
      listeners.forEach(function (entry) {
        if (entry.event === event) entry.handler(payload === undefined ? null : clone(payload));
      });
    },
    listenerCount: function (event) {
      var count = 0;
      listeners.forEach(function (entry) {
        if (entry.event === event) count += 1;
      });
      return count;
    },
    settle: function (index, outcome) {
      var settler = settlers[index];
      if (!settler) throw new Error('call ' + index + ' is not deferred or already settled');
      settlers[index] = undefined;
      if (outcome && 'error' in outcome) settler.reject(outcome.error);
      else settler.resolve(outcome ? clone(outcome.value) : null);
    },
    pending: function () {
      var open = [];
      settlers.forEach(function (settler, index) {
        if (settler) open.push(index);
      });
      return open;
    },
    callsOf: function (cmd) {
      return fake.calls.filter(function (call) {
        return call.cmd === cmd;
      });
    },
  };

  var builtIn = {
    app_is_ready: function () {
      return true;
    },
    get_config: function () {
      return fake.config;
    },
    update_config: function (args) {
      if (!args || typeof args.partial !== 'object' || args.partial === null) {
        throw 'invalid args `partial` for command `update_config`: command update_config missing required key partial';
      }
      fake.config = merge(fake.config, clone(args.partial));
      fake.emit('config:updated', null);
      return fake.config;
    },
    // The record on top of the stored history, its length and duration added to the counts.
    append_history_record: function (args) {
      if (!args || typeof args.record !== 'object' || args.record === null) {
        throw 'invalid args `record` for command `append_history_record`: command append_history_record missing required key record';
      }
      var record = clone(args.record);
      var stats = Object.assign({}, fake.config.stats);
      stats.totalCharsRaw = (stats.totalCharsRaw || 0) + record.rawText.length;
      stats.totalDictationSeconds = (stats.totalDictationSeconds || 0) + (record.durationSeconds || 0);
      var records = (fake.config.history && fake.config.history.records) || [];
      fake.config = merge(fake.config, { history: { records: [record].concat(records) }, stats: stats });
      fake.emit('config:updated', null);
      return null;
    },
    update_hotkeys: function () {
      return [];
    },
    register_hotkeys: function () {
      return [];
    },
    suspend_hotkeys: function () {
      return null;
    },
    resume_hotkeys: function () {
      return null;
    },
    'plugin:window|current_monitor': function () {
      var m = fake.monitor;
      return {
        name: 'fake',
        size: { width: m.width * m.scale, height: m.height * m.scale },
        position: { x: 0, y: 0 },
        scaleFactor: m.scale,
      };
    },
  };

  function answer(spec, cmd, args, index) {
    if (typeof spec === 'function') return spec(clone(args), index);
    if (spec && Array.isArray(spec.sequence)) {
      var step = sequenceStep[cmd] || 0;
      sequenceStep[cmd] = step + 1;
      return answer(spec.sequence[Math.min(step, spec.sequence.length - 1)], cmd, args, index);
    }
    if (spec && typeof spec.delay === 'number') {
      return new Promise(function (resolve) {
        setTimeout(resolve, spec.delay);
      }).then(function () {
        return builtIn[cmd] ? builtIn[cmd](args) : answer(undefined, cmd);
      });
    }
    if (spec && spec.defer) {
      return new Promise(function (resolve, reject) {
        settlers[index] = { resolve: resolve, reject: reject };
      });
    }
    if (spec && 'reject' in spec) throw spec.reject;
    if (spec && 'value' in spec) return clone(spec.value);
    throw 'Command ' + cmd + ' not found';
  }

  g.__fake = fake;
  g.__MURMO_IPC__ = {
    label: fake.label,
    invoke: function (cmd, args) {
      var index = fake.calls.length;
      var call = { cmd: cmd, args: clone(args || {}), t: now() };
      fake.calls.push(call);
      if (cmd.indexOf('plugin:window|') === 0) fake.windowOps.push(call);
      try {
        var spec = Object.prototype.hasOwnProperty.call(fake.handlers, cmd) ? fake.handlers[cmd] : null;
        if (spec === null && cmd.indexOf('plugin:window|') === 0 && !builtIn[cmd]) return Promise.resolve(null);
        var result = spec === null ? (builtIn[cmd] ? builtIn[cmd](call.args) : answer(undefined, cmd)) : answer(spec, cmd, call.args, index);
        return Promise.resolve(result).then(clone);
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen: function (event, handler) {
      var id = nextListenerId++;
      listeners.set(id, { event: event, handler: handler });
      return id;
    },
    unlisten: function (id) {
      listeners.delete(id);
    },
    __dispatch: function (event, payload) {
      fake.emit(event, payload);
    },
  };
  return fake;
}

// The native side's defaults, which differ from the page's own mirror in two places.
globalThis.__fakeNativeDefaultConfig = {
  general: { language: 'zh-CN', autoStart: false, minimizeToTray: true, onboardingCompleted: false, closeAction: null, cloudSyncEnabled: false },
  hotkey: { toggle: 'Alt+Period', toggleTranslate: 'Alt+Slash', toggleChat: 'Alt+Space' },
  audio: { deviceId: null },
  stt: { modelId: 'sensevoice-small', language: 'zh-CN', provider: 'volc' },
  polish: { enabled: true, enablePunctuation: true, enableFormatting: true, enableFillerRemoval: true, customPrompt: '' },
  ai: { provider: 'openai', baseUrl: '', model: '', apiKey: '', polishModel: '', translationModel: '', chatModel: '', useBuiltin: true },
  volcAsr: { enabled: true, appId: '', accessToken: '', resourceId: 'volc.seedasr.sauc.duration', useBuiltin: true },
  dictionary: { words: [], autoLearnEnabled: true },
  history: { records: [] },
  translation: { enabled: false, targetLanguage: 'en-US' },
  stats: { totalCharsRaw: 0, totalDictationSeconds: 0, totalSessions: 0, totalJudgeCalls: 0, totalWordsLearned: 0, totalWordsUndone: 0, totalCorrections: 0 },
  profile: { occupation: '', interests: [], bio: '' },
  feishu: { enabled: false, appId: '', contacts: [] },
  auth: { serverUrl: 'https://orlenta.com', clientId: 'test-client-id', user: null, expiresAt: null, provider: 'vurn' },
};
