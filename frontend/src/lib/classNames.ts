import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/**
 * Joins class names (strings, numbers, nested lists, objects whose true-valued keys count),
 * skipping empty and false ones; of two utility classes setting the same property the later
 * one wins.
 */
export function classNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
