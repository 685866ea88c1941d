import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cliStatusToCardState, stageLabel } from '../../src/views/feishu/IntegrationsPage';
import { maskedRaw, parseLarkAuthStatus } from '../../src/views/feishu/larkAuth';

describe('lark-cli install status', () => {
  it('maps to the card states', () => {
    const table: Array<[object, object]> = [
      [{ installed: false, managed: false, path: null, version: null }, { kind: 'not-installed' }],
      [{ installed: true, managed: true, path: '/d/bin/lark-cli', version: 'v1' }, { kind: 'installed-managed', version: 'v1' }],
      [{ installed: true, managed: true, path: '/d/bin/lark-cli', version: null }, { kind: 'installed-managed', version: null }],
      [{ installed: true, managed: false, path: '/usr/bin/lark-cli', version: 'v2' }, { kind: 'installed-system', path: '/usr/bin/lark-cli', version: 'v2' }],
      [{ installed: true, managed: false, path: null, version: null }, { kind: 'installed-system', path: '', version: null }],
    ];
    for (const [status, state] of table) assert.deepEqual(cliStatusToCardState(status as never), state, JSON.stringify(status));
  });

  it('labels the known stages and shows others as they are', () => {
    assert.deepEqual(['downloading', 'extracting', 'configuring-path', 'verifying', 'toString'].map(stageLabel), [
      '下载中…',
      '解压中…',
      '配置 PATH…',
      'verifying',
      'toString',
    ]);
  });
});

describe('lark-cli sign-in report', () => {
  it('reads the four fields and refuses what is not a JSON object', () => {
    const table: Array<[string, object | null]> = [
      [
        '{"logged_in":true,"user_open_id":"ou_1","cli":"/b/lark-cli","raw":"{}"}',
        { logged_in: true, user_open_id: 'ou_1', cli: '/b/lark-cli', raw: '{}' },
      ],
      ['{"logged_in":"true","raw":5}', { logged_in: false, user_open_id: '', raw: '' }],
      ['{}', { logged_in: false, user_open_id: '', raw: '' }],
      ['[]', null],
      ['null', null],
      ['"text"', null],
      ['lark-cli not found', null],
      ['', null],
    ];
    for (const [text, status] of table) assert.deepEqual(parseLarkAuthStatus(text), status, text);
  });

  it('masks the values of members named like a token or a secret, at any depth', () => {
    const table: Array<[string, string]> = [
      ['{"identity":"bot","appSecret":"s3"}', '{"identity":"bot","appSecret":"***"}'],
      ['{"a":[{"ACCESS_TOKEN":{"v":1}},{"Secret":null}],"tokens":["x"]}', '{"a":[{"ACCESS_TOKEN":"***"},{"Secret":"***"}],"tokens":"***"}'],
      ['{\n  "refresh_token": "r",\n  "name": "x"\n}', '{\n  "refresh_token": "***",\n  "name": "x"\n}'],
      ['[{"token":"t"}]', '[{"token":"***"}]'],
      // Text that is not JSON, or a bare JSON value, is shown as it is.
      ['token: abc', 'token: abc'],
      ['"secret"', '"secret"'],
      ['', ''],
    ];
    for (const [raw, shown] of table) assert.equal(maskedRaw(raw), shown, raw);
  });
});
