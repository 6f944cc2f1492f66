import { describe, expect, it } from 'vitest';
import type { McpServerConfig } from '../../api';
import {
  configFromForm,
  EMPTY_SERVER_FORM,
  formFromConfig,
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

  it('editing keeps the id; an http server opens with an empty command and saves as stdio', () => {
    const edited: McpServerConfig = {
      id: 'keep-me',
      name: 'remote',
      transport: { type: 'http', url: 'http://127.0.0.1:1/mcp' },
      args: ['a b', 'c'],
      env: { K: 'v' },
      autoStart: true,
    };
    const f = formFromConfig(edited);
    expect(f).toEqual({
      name: 'remote',
      command: '',
      args: 'a b c',
      env: [{ key: 'K', value: 'v' }],
      autoStart: true,
    });
    const saved = configFromForm({ ...f, command: 'node' }, edited, fixedId);
    expect(saved).toEqual({
      id: 'keep-me',
      name: 'remote',
      transport: { type: 'stdio' },
      command: 'node',
      args: ['a', 'b', 'c'],
      env: { K: 'v' },
      autoStart: true,
    });
  });
});
