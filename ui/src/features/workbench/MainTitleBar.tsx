import { CommandPalette } from './CommandPalette';
import { MenuBar } from './MenuBar';
import { TitleBar } from './TitleBar';
import type { WorkbenchCommands } from './useWorkbenchCommands';

/** The main window's title bar: the menus and the command palette over the root actions. */
export function MainTitleBar({
  commands: { palette, menus },
  onTerminalSearch,
}: {
  commands: WorkbenchCommands;
  onTerminalSearch: (text: string) => void;
}) {
  return (
    <TitleBar
      menuBar={<MenuBar menus={menus} />}
      commandPalette={
        <CommandPalette
          open={palette.open}
          query={palette.query}
          onQueryChange={palette.setQuery}
          onToggle={palette.toggle}
          onClose={palette.close}
          isCommandMode={palette.isCommandMode}
          searchQuery={palette.searchQuery}
          filtered={palette.filtered}
          selectedIndex={palette.selectedIndex}
          onMoveSelection={palette.moveSelection}
          onExecute={palette.execute}
          onTerminalSearch={onTerminalSearch}
        />
      }
    />
  );
}
