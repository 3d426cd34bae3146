import { createContext, useContext } from 'react';
import type { User } from '../bridge';

export const CurrentUserContext = createContext<User | null>(null);

/** The signed-in user, or null while nobody is. */
export function useCurrentUser(): User | null {
  return useContext(CurrentUserContext);
}
