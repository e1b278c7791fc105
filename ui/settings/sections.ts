// The panel's groups and sections in the order shown. A section appears once its
// component is registered in the panel.

export interface SectionInfo {
  id: string;
  title: [key: string, english: string];
}

export interface GroupInfo {
  id: 'general' | 'ai' | 'library' | 'account';
  title: [key: string, english: string];
  sections: SectionInfo[];
}

export const SETTINGS_GROUPS: GroupInfo[] = [
  {
    id: 'general',
    title: ['settings.group.general', 'General'],
    sections: [
      { id: 'preferences', title: ['settings.appPreferences', 'App preferences'] },
      { id: 'quickActions', title: ['settings.quick.title', 'Quick actions'] },
      { id: 'shortcuts', title: ['settings.shortcuts.title', 'Action shortcuts'] },
      { id: 'profile', title: ['settings.profile', 'Profile'] },
      { id: 'window', title: ['settings.windowSize', 'Window size'] },
      { id: 'learning', title: ['learning.title', 'What Tolvane learned'] },
    ],
  },
  {
    id: 'ai',
    title: ['settings.group.ai', 'AI'],
    sections: [
      { id: 'aiProvider', title: ['settings.aiProvider', 'AI provider'] },
      { id: 'length', title: ['settings.lengthPresets', 'Length presets'] },
    ],
  },
  {
    id: 'library',
    title: ['settings.group.library', 'Writing library'],
    sections: [
      { id: 'companyKit', title: ['settings.kit.title', 'Company kit'] },
      { id: 'writingStyles', title: ['settings.writingStyles', 'Writing styles'] },
      { id: 'taskRecipes', title: ['settings.taskRecipes', 'Task recipes'] },
      { id: 'snippets', title: ['settings.snippets', 'Snippets'] },
      { id: 'contacts', title: ['settings.contactsManagement', 'Contacts'] },
      { id: 'appManagement', title: ['settings.appManagement', 'Apps'] },
    ],
  },
  {
    id: 'account',
    title: ['settings.group.account', 'Account & data'],
    sections: [
      { id: 'privacy', title: ['settings.privacy.title', 'Privacy'] },
      { id: 'databaseBackup', title: ['settings.databaseBackup', 'Backup'] },
      { id: 'about', title: ['settings.about', 'About'] },
    ],
  },
];

export type SectionId = string;

/** The groups restricted to the sections that exist, dropping groups left empty. */
export function visibleGroups(available: (id: string) => boolean): GroupInfo[] {
  return SETTINGS_GROUPS.map((g) => ({
    ...g,
    sections: g.sections.filter((s) => available(s.id)),
  })).filter((g) => g.sections.length > 0);
}
