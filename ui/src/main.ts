import { mount } from 'svelte';
import App from './App.svelte';
import { createIpc, currentBridge } from './lib/ipc';
import { PageState } from './lib/page.svelte';
import './styles/fonts.css';
import './styles/theme.css';

const page = new PageState(createIpc(currentBridge()));

mount(App, { target: document.getElementById('app')!, props: { page } });
