import type { McpServerConfig } from '../../api';

export interface EnvRow {
  key: string;
  value: string;
}

export interface ServerForm {
  name: string;
  command: string;
  args: string;
  env: EnvRow[];
  autoStart: boolean;
}

export const EMPTY_SERVER_FORM: ServerForm = {
  name: '',
  command: '',
  args: '',
  env: [],
  autoStart: false,
};

export function formFromConfig(config: McpServerConfig | null): ServerForm {
  if (!config) return { ...EMPTY_SERVER_FORM, env: [] };
  return {
    name: config.name,
    command: config.command ?? '',
    args: (config.args ?? []).join(' '),
    env: Object.entries(config.env ?? {}).map(([key, value]) => ({ key, value })),
    autoStart: config.autoStart ?? false,
  };
}

/** A stdio server needs its command; an HTTP server kept as stored has none. */
export const formSubmittable = (f: ServerForm, editConfig: McpServerConfig | null = null) =>
  f.name.trim() !== '' &&
  (f.command.trim() !== '' || (editConfig !== null && editConfig.transport.type !== 'stdio'));

const argsOf = (text: string) => {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/) : [];
};

function envOf(rows: EnvRow[]): Record<string, string> | undefined {
  const env: Record<string, string> = {};
  let hasEnv = false;
  for (const row of rows) {
    const key = row.key.trim();
    if (!key) continue;
    env[key] = row.value;
    hasEnv = true;
  }
  return hasEnv ? env : undefined;
}

const sameRows = (a: EnvRow[], b: EnvRow[]) =>
  a.length === b.length && a.every((r, i) => r.key === b[i].key && r.value === b[i].value);

/**
 * The configuration the form describes. A new server is stdio; arguments split at every run of
 * white space (quotes mean nothing); env keys are trimmed, values kept as typed, a later key
 * wins. An edited server is its stored record with only the fields the user changed replaced:
 * the form cannot show a transport or an argument with a space in it, so those stay as stored.
 */
export function configFromForm(
  form: ServerForm,
  editConfig: McpServerConfig | null,
  newId: () => string = () => crypto.randomUUID(),
): McpServerConfig {
  if (editConfig) return editedConfig(form, editConfig);
  const config: McpServerConfig = {
    id: newId(),
    name: form.name.trim(),
    transport: { type: 'stdio' },
    command: form.command.trim(),
    args: argsOf(form.args),
    autoStart: form.autoStart,
  };
  const env = envOf(form.env);
  if (env) config.env = env;
  return config;
}

function editedConfig(form: ServerForm, stored: McpServerConfig): McpServerConfig {
  const shown = formFromConfig(stored);
  const config: McpServerConfig = { ...stored };
  if (form.name !== shown.name) config.name = form.name.trim();
  if (form.command !== shown.command) config.command = form.command.trim();
  if (form.args !== shown.args) config.args = argsOf(form.args);
  if (!sameRows(form.env, shown.env)) {
    const env = envOf(form.env);
    if (env) config.env = env;
    else delete config.env;
  }
  if (form.autoStart !== shown.autoStart) config.autoStart = form.autoStart;
  return config;
}
