import { useCallback, useEffect, useMemo, useState } from 'react';
import * as api from '../../api';
import type { McpServerConfig, McpServerView, RoutedPrompt, RoutedTool } from '../../api';
import { useOnReconnect } from '../../shared/useConnection';

export interface McpServersState {
  servers: McpServerView[];
  tools: RoutedTool[];
  prompts: RoutedPrompt[];
  refresh: () => Promise<void>;
  registerServer: (config: McpServerConfig) => Promise<void>;
  updateServer: (config: McpServerConfig) => Promise<void>;
  unregisterServer: (serverId: string) => Promise<void>;
  startServer: (serverId: string) => Promise<void>;
  stopServer: (serverId: string) => Promise<void>;
}

async function readLists() {
  const [servers, tools, prompts] = await Promise.all([
    api.mcpListServers(),
    api.mcpListTools(),
    api.mcpListPrompts(),
  ]);
  return { servers, tools, prompts };
}

export function useMcpServers(): McpServersState {
  const [lists, setLists] = useState<{
    servers: McpServerView[];
    tools: RoutedTool[];
    prompts: RoutedPrompt[];
  }>({ servers: [], tools: [], prompts: [] });

  // The three lists change together or not at all; a failed read is not reported.
  const refresh = useCallback(
    () =>
      readLists().then(
        (lists) => setLists(lists),
        () => {},
      ),
    [],
  );

  useEffect(() => {
    readLists().then(
      (lists) => setLists(lists),
      () => {},
    );
    const subs = [
      api.onMcpServerStarted(() => void refresh()),
      api.onMcpServerStopped(() => void refresh()),
      api.onMcpServerError(() => void refresh()),
    ];
    return () => api.releaseAll(subs);
  }, [refresh]);

  // A connection that comes back missed the servers' events: the lists are read again.
  useOnReconnect(() => void refresh());

  // A failed command skips the refresh and reaches the caller.
  const ops = useMemo(() => {
    const thenRefresh =
      <A>(op: (arg: A) => Promise<unknown>) =>
      async (arg: A) => {
        await op(arg);
        await refresh();
      };
    return {
      registerServer: thenRefresh(api.mcpRegisterServer),
      updateServer: thenRefresh(api.mcpUpdateServer),
      unregisterServer: thenRefresh(api.mcpUnregisterServer),
      startServer: thenRefresh(api.mcpStartServer),
      stopServer: thenRefresh(api.mcpStopServer),
    };
  }, [refresh]);

  return { ...lists, refresh, ...ops };
}
