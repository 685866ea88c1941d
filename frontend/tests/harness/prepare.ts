// Run once before the test files, which run side by side: builds what several of them
// serve (the component mount page), so that no two files build it into the same folder at
// the same time. Each file then only finds it up to date.
import { buildMountPage } from './mountBuild';

await buildMountPage();
