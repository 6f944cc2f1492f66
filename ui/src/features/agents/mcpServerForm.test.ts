import { describe, expect, it } from 'vitest';
import type { McpServerConfig } from '../../api';
import {
  configFromForm,
  EMPTY_SERVER_FORM,
  formFromConfig,
  formSubmittable,
  type ServerForm,
} from './mcpServerForm';

const form = (patch: Partial<ServerForm>): ServerForm => ({
  ...EMPTY_SERVER_FORM,
  name: 'srv',
  command: 'npx',
  ...patch,
});
const fixedId = () => 'new-id';

describe('server configuration from the form', () => {
  it.each<[string, Partial<ServerForm>, Partial<McpServerConfig>]>([
    ['words split at runs of white space', { args: '  -y \t  pkg\n ' }, { args: ['-y', 'pkg'] }],
    ['an empty argument text gives an empty list', { args: '   ' }, { args: [] }],
    ['quotes mean nothing', { args: '"a b"' }, { args: ['"a', 'b"'] }],
    [
      'name and command are trimmed',
      { name: '  Everything ', command: ' node ' },
      { name: 'Everything', command: 'node' },
    ],
    [
      'env keys trimmed, a later key wins, values kept with their blanks',
      {
        env: [
          { key: 'TOKEN', value: 'a' },
          { key: '  TOKEN ', value: ' b ' },
          { key: '   ', value: 'dropped' },
        ],
      },
      { env: { TOKEN: ' b ' } },
    ],
  ])('%s', (_what, patch, expected) => {
    expect(configFromForm(form(patch), null, fixedId)).toMatchObject(expected);
  });

  it('no usable env rows leave the key out; a new server gets a new id, always stdio', () => {
    const c = configFromForm(form({ env: [{ key: ' ', value: 'x' }] }), null, fixedId);
    expect('env' in c).toBe(false);
    expect(c).toMatchObject({ id: 'new-id', transport: { type: 'stdio' }, autoStart: false });
    const a = configFromForm(form({}), null);
    const b = configFromForm(form({}), null);
    expect(a.id).not.toBe(b.id);
    expect(a.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('editing sends back every field the user did not change exactly as stored', () => {
    const http: McpServerConfig = {
      id: 'keep-me',
      name: 'remote',
      transport: { type: 'http', url: 'http://127.0.0.1:1/mcp' },
      args: ['/path with space/x.js', 'c'],
      env: { K: 'v' },
      autoStart: true,
      sessionId: null,
    };
    const f = formFromConfig(http);
    expect(f).toEqual({
      name: 'remote',
      command: '',
      args: '/path with space/x.js c',
      env: [{ key: 'K', value: 'v' }],
      autoStart: true,
    });
    // Untouched: the very record, its transport and its argument list with them.
    expect(configFromForm(f, http, fixedId)).toEqual(http);
    expect(formSubmittable(f, http)).toBe(true);
    expect(formSubmittable(f, null)).toBe(false);
    // Each change replaces its own field only.
    expect(configFromForm({ ...f, name: ' renamed ' }, http)).toEqual({ ...http, name: 'renamed' });
    expect(configFromForm({ ...f, autoStart: false }, http)).toEqual({ ...http, autoStart: false });
    expect(configFromForm({ ...f, args: 'a  b' }, http)).toEqual({ ...http, args: ['a', 'b'] });
    expect(configFromForm({ ...f, env: [] }, http)).toEqual({ ...http, env: undefined });
    expect(configFromForm({ ...f, env: [{ key: 'K', value: 'w' }] }, http)).toEqual({
      ...http,
      env: { K: 'w' },
    });
  });
});
